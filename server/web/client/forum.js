// forum.js: forum channels, topic image store.
