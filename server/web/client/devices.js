// devices.js: voice and video settings, device tests.

// Placeholders until this file's feature lands.
function stopDeviceTest() {}
function refreshVoiceDevices() {}
function openVoiceCamera() {}
function submitVoicePreferences() {}
function voicePreferencesPage() { return ''; }
