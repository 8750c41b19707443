// forum.js: forum channels, image store.

// Placeholders until this file's feature lands.
function renderForum() { return ''; }
function forumOverview() { return ''; }
function saveForumOverview() { return Promise.resolve(true); }
function hydrateForumImages() {}
function closeForumTopicMenu() {}
const forumViews = new Map();
function submitForumDialog() {}
function sendForumReply() {}
