// The host adapter: the page's one way to the native side.
const HomilBackend = (() => {
  const bridge = window.__HOMILUX__;
  const isDesktop = !!(bridge && typeof bridge.invoke === "function");

  function messageOf(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  async function _invoke(command, args) {
    try {
      return await bridge.invoke(command, args);
    } catch (e) {
      throw new Error(messageOf(e));
    }
  }

  function _subscribe(name, fn) {
    let stopped = false;
    let detach = null;
    bridge.listen(name, (payload) => fn(payload)).then((d) => {
      if (stopped) d();
      else detach = d;
    });
    return () => {
      if (stopped) return;
      stopped = true;
      if (detach) detach();
    };
  }

  if (!isDesktop) {
    return { isDesktop: false, canPickFile: false, aiAvailable: false,
             ffmpegAvailable: async () => true, setUnsavedChanges: async () => {},
             onMenuAction: () => () => {} };
  }
  return {
    isDesktop: true,
    canPickFile: true,
    aiAvailable: true,
    _invoke,
    ffmpegAvailable: () => _invoke("ffmpeg_available", {}),
    setUnsavedChanges: (dirty) => _invoke("set_unsaved_changes", { dirty }).catch(() => {}),
    onMenuAction: (fn) => _subscribe("menu-action", fn),
    assetUrl: (path) => bridge.convertFileSrc(path),
  };
})();
