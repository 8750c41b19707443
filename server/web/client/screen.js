// screen.js: screen-share picker and preview.

// Placeholders until this file's feature lands.
function openScreenPicker() {}
function releaseLocalStream() {}
function stopLocalStream() {}
function attachStreamPreview() {}
