// boot.js: the last file of the page script; every other file has declared its globals by now.
bootLiveShell();
