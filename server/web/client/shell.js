// shell.js: skeleton hooks, layout, channel column, header, panel width, connection indicator, host hooks, boot and timers.
