// profiles.js: own profile, cards, app settings window.

// Placeholders until this file's feature lands.
const ownProfile = { name: '' };
function openProfileWindow() {}
function renderProfileWindow() {}
function submitProfile() {}
