// admin.js: the browser-side channel model, its menus, dialogs, drag and drop, permission editor.
