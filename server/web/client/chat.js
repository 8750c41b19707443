// chat.js: live chat poll, composer, message markup.

// Placeholders until this file's feature lands.
function isLiveChat() { return false; }
function liveChat() { return null; }
function liveMessageList() { return ''; }
function liveReplyBar() { return ''; }
function pollLiveChat() {}
function updateLiveControls() {}
function attachLiveChatListeners() {}
