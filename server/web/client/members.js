// members.js: directory poll, members panel, role editor.

// Placeholders until this file's feature lands.
let liveDirectory = { owner_id: null, members: [], roles: [], rights: {} };
let liveDirectoryReady = false;
function pollLiveDirectory() {}
function liveMemberListShown() { return false; }
function renderLiveRosterAside() { return ''; }
let liveRosterTab = 'server';
function submitLiveMemberNote() {}
