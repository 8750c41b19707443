// mentions.js: mention feed, unread badges, notices.
