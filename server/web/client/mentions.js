// mentions.js: mention feed, badges, notices.

// Placeholders until this file's feature lands.
function liveMentionBadge() { return ''; }
function pollLiveMentions() {}
function refreshMentionBadges() {}
function clearLiveMentionCount() {}
function submitMentionSettings() {}
