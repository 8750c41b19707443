// voice.js: voice poll, rooms, dock, stage, moves.

// Placeholders until this file's feature lands.
function renderVoiceRoomMembers(channelId, embedded) { return ''; }
function liveVoiceDragAttrs(memberId) { return ''; }
function liveVoicePerson(memberId) { return null; }
function profileVoiceActivity(memberId) { return ''; }
function forgetServerVoiceStatuses(serverIndex) {}
