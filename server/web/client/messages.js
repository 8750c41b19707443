// messages.js: local messages, reactions, pins, emoji picker.

// Placeholders until this file's feature lands.
function paperPinnedBanner() { return ''; }
function renderPaperMessages() { return ''; }
function paperReplyDraft() { return ''; }
function paperNotificationMode() { return 'all'; }
function closeEmojiPicker() {}
// A live channel's composer goes to the live chat; local channels store nothing yet.
function sendPaperMessage(form) {
  if (isLiveChat(state.channel)) sendLiveMessage(state.channel, form);
}
function submitPaperMessageDialog() {}
function submitPaperNotifications() {}
function forgetServerMessages(serverIndex) {}
