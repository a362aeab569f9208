return { init };
})();
