// settings.js: server settings window.

// Placeholders until this file's feature lands.
let serverSettingsActive = false;
let settingsSection = 'profile';
function renderServerSettings() {}
function openServerSettings() {}
function recordServerAction() {}
function serverTagMarkup() { return ''; }
function submitServerSettings() {}
function submitInvite() {}
function copyInviteLink() {}
