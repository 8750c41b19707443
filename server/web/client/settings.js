// settings.js: server settings window.
