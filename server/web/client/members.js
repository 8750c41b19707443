// members.js: member directory poll, members panel, role editor.
