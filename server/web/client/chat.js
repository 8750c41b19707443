// chat.js: live chat poll, composer, message markup.
