// screen.js: screen-share picker and local preview.
