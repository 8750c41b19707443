// core.js: state, render, the dialog framework and registry, actions, markup helpers, notice, storage helpers.
