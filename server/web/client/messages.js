// messages.js: local messages, reactions, pins, emoji picker.

// Placeholders until this file's feature lands.
function paperPinnedBanner() { return ''; }
function renderPaperMessages() { return ''; }
function paperReplyDraft() { return ''; }
function paperNotificationMode() { return 'all'; }
function openPaperNotifications() {}
function submitPaperComposer() {}
function submitPaperMessageDialog() {}
function submitPaperNotifications() {}
function forgetServerMessages(serverIndex) {}
