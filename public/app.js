// The editor.
(() => {
  function start() {
    const status = document.getElementById("statusLine");
    if (status) status.textContent = HomilBackend.isDesktop ? "Ready" : "Ready (browser)";
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
