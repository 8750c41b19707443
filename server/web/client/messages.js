// messages.js: browser-only messages, reactions, pins, emoji picker.
