// members.js: directory poll, members panel, role editor.

// Placeholders until this file's feature lands.
let liveDirectory = { owner_id: null, members: [], roles: [], rights: {} };
let liveDirectoryLoaded = false;
function pollLiveDirectory() {}
function liveMemberListShown() { return false; }
function renderLiveRosterAside() { return ''; }
function switchRosterTab() {}
function openLiveMemberProfile() {}
function submitLiveMemberNote() {}
