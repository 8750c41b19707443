// devices.js: voice and video settings, device tests.
