// messages.js: local messages, reactions, pins, emoji picker.

// Placeholders until this file's feature lands.
function paperPinnedBanner() { return ''; }
function renderPaperMessages() { return ''; }
function paperReplyDraft() { return ''; }
function paperNotificationMode() { return 'all'; }
function closeEmojiPicker() {}
function sendPaperMessage() {}
function submitPaperMessageDialog() {}
function submitPaperNotifications() {}
