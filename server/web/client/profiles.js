// profiles.js: own profile, profile cards and window, app settings window.
