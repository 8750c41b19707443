// messages.js: browser-only messages, reactions, pins, emoji picker.

// Placeholders until this file's feature lands.
function forgetServerMessages(serverIndex) {}
