// voice.js: voice poll, rooms, dock, stage, moves.
