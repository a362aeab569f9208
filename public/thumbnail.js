// The thumbnail composer.
const HomilThumbnail = (() => {
  function init() {
    return {};
  }
  return { init };
})();
