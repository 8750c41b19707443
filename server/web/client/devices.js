// devices.js: voice and video settings, device tests.

// Placeholders until this file's feature lands.
function voicePreferencesPage() { return ''; }
