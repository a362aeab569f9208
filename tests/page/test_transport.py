"""The transport under real use: the proxy taking over while the video plays, seeks after the
video has reached its end, fast arrow presses, the play button across loads, the click that ends
an overlay drag, a source that is gone before the web view reads it, the badge of a second video
while the first one's proxy still builds, and the editor's keys after the zoom slider and the
speed menu. Real media, real keys and pointer, the real native side."""

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import VIDEO, make_video


# How often the playback's stall watch looks at a playing element, in milliseconds.
STALL_MS = 2500


def until(app, predicate_js, timeout, what):
    """Waits for the predicate; a timeout names what did not happen and how the video stands."""
    try:
        return app.wait_for(predicate_js, timeout=timeout)
    except AssertionError:
        raise AssertionError(f"{what}: {app.video_state()}") from None


def open_video(app, home, path, ready=True):
    """Opens the video from Open Video; with ready, waits for its proxy on screen. Muted."""
    app.load_video(path, via="dialog", wait="proxy" if ready else None)
    app.js(f"{VIDEO}.muted = true")


def wait_idle(app, timeout=30):
    """No seek in flight or waiting, and the element has finished seeking."""
    until(app, f"const s = HomilEditor.videoState(); return !s.seekInFlight && s.seekWaiting === null"
          f" && !{VIDEO}.seeking", timeout, "the seek queue never came to rest")


def wait_time(app, t, timeout=30):
    until(app, f"const v = {VIDEO}; return !v.seeking && Math.abs(v.currentTime - {t}) < 0.05", timeout,
          f"the video never got to {t}")


def play_to_end(app):
    duration = app.js(f"return {VIDEO}.duration")
    app.seek(duration - 0.6, via="queue", within=0.05)
    app.click("btnPlayPause")
    until(app, f"return {VIDEO}.ended", 60, "the video never ended")
    return duration


def hold_proxy_answers(app):
    """Each proxy answer waits in window.__held[path] until the test lets it through."""
    app.js("const real = HomilBackend.prepareProxy; window.__held = {};"
           "HomilBackend.prepareProxy = (p) => new Promise((ok, fail) => {"
           " window.__held[p] = () => real.call(HomilBackend, p).then(ok, fail); });")


@pytest.fixture(autouse=True)
def fresh_page(app):
    """Each test starts from a fresh editor: no video, no wrapped adapter methods left behind."""
    app.reload()
    yield


def test_proxy_takes_over_while_playing(app, home):
    video = make_video("transport-switch.mp4", seconds=60, size="320x180", tone=330)
    hold_proxy_answers(app)
    open_video(app, home, video, ready=False)
    app.wait_for(f"return HomilEditor.videoState().duration > 0 && !!window.__held[{str(video)!r}]", timeout=60)
    app.js(f"{VIDEO}.muted = true")
    app.click("btnPlayPause")
    app.wait_for(f"return !{VIDEO}.paused && {VIDEO}.currentTime > 1", timeout=60)
    app.js("window.__held[arguments[0]]()", str(video))
    app.wait_proxy(video.name)
    # The preview plays on from where it was: picture time and playhead keep moving.
    at_switch = app.js(f"return {VIDEO}.currentTime")
    assert at_switch > 1
    playhead = app.js("return document.getElementById('playhead').style.transform")
    until(app, f"return !{VIDEO}.paused && {VIDEO}.currentTime > {at_switch + 1.5}", 60,
          "the preview stood still after the proxy took over")
    app.wait_for(f"return document.getElementById('playhead').style.transform !== {playhead!r}", timeout=30)
    assert app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")
    app.click("btnPlayPause")
    app.wait_for(f"return {VIDEO}.paused")


def test_a_picture_standing_while_playing_is_seeked_again(app, home):
    # The web view's own stall (the picture stands after a slow seek, the element reports
    # playing) cannot be brought about at will: the element's position is held still here,
    # which is what the editor sees of it, until the editor seeks.
    video = make_video("transport-stall.mp4", seconds=30, size="320x180", tone=390)
    open_video(app, home, video)
    # The stall watch's looks are counted: each is a timer of STALL_MS, armed while it waits.
    app.js("const set = window.setTimeout, clear = window.clearTimeout, armed = new Set();"
           "window.__stallLooksArmed = () => armed.size;"
           "window.setTimeout = function (fn, ms, ...rest) {"
           " if (ms !== arguments[0]) return set.call(window, fn, ms, ...rest);"
           " const id = set.call(window, () => { armed.delete(id); fn(...rest); }, ms); armed.add(id); return id; };"
           "window.clearTimeout = function (id) { armed.delete(id); return clear.call(window, id); };"
           .replace("arguments[0]", str(STALL_MS)))
    app.click("btnPlayPause")
    app.wait_for(f"return !{VIDEO}.paused && {VIDEO}.currentTime > 1", timeout=60)
    app.js(f"""const v = {VIDEO}; const held = v.currentTime; window.__held_at = held;
        window.__reseek = null;
        Object.defineProperty(v, 'currentTime', {{configurable: true, get: () => held,
            set: (t) => {{ delete v.currentTime; window.__reseek = t; v.currentTime = t; }}}});""")
    until(app, "return window.__reseek !== null", 60, "the standing picture was never seeked")
    assert app.js("return window.__reseek") == pytest.approx(app.js("return window.__held_at"), abs=1e-6)
    until(app, f"return !{VIDEO}.paused && {VIDEO}.currentTime > window.__held_at + 1", 60,
          "the preview did not play on after the seek")
    # A paused picture stands still by right: it is left alone.
    app.click("btnPlayPause")
    app.wait_for(f"return {VIDEO}.paused")
    app.js(f"""const v = {VIDEO}; const held = v.currentTime; window.__reseek = null;
        Object.defineProperty(v, 'currentTime', {{configurable: true, get: () => held,
            set: (t) => {{ delete v.currentTime; window.__reseek = t; v.currentTime = t; }}}});""")
    # The watch looks once more after the pause, sees the element paused and stops looking.
    until(app, "return window.__stallLooksArmed() === 0", 60, "the stall watch went on looking at a paused picture")
    assert app.js(f"const r = window.__reseek; delete {VIDEO}.currentTime; return r") is None


@pytest.mark.parametrize("how", ["played", "stepped"])
def test_seeks_after_the_end(app, home, how):
    video = make_video("transport-end.mp4", seconds=20, size="320x180", tone=500)
    open_video(app, home, video)
    duration = app.js(f"return {VIDEO}.duration")
    if how == "played":
        play_to_end(app)
    else:
        app.seek(2, via="queue", within=0.05)
        for _ in range(4):
            app.send_keys(Keys.ARROW_RIGHT, hold=(Keys.SHIFT,))
            wait_idle(app)
        assert app.js(f"return {VIDEO}.currentTime") == pytest.approx(duration, abs=0.05)
    # Left arrow, Step Back and a ruler click all move the picture.
    app.send_keys(Keys.ARROW_LEFT)
    wait_idle(app)
    wait_time(app, duration - 1)
    app.click("btnStepBack")
    wait_idle(app)
    wait_time(app, duration - 2)
    if how == "played":
        play_to_end(app)
    content = app.el("timelineContent")
    width = content.size["width"]
    ActionChains(app.driver).move_to_element_with_offset(
        app.el("timelineRuler"), int(width * 0.25 - width / 2), 0).click().perform()
    until(app, f"const v = {VIDEO}; return !v.seeking && Math.abs(v.currentTime - {duration * 0.25}) < 0.5",
          30, "the ruler click did not move the picture")
    app.send_keys(Keys.ARROW_RIGHT)
    wait_idle(app)
    # Play from the end starts over.
    if how == "played":
        play_to_end(app)
        app.click("btnPlayPause")
        until(app, f"const v = {VIDEO}; return !v.paused && v.currentTime > 0.3 && v.currentTime < {duration - 1}", 60,
              "play after the end did not start over")
        app.click("btnPlayPause")
        app.wait_for(f"return {VIDEO}.paused")


def test_a_step_pressed_as_the_video_ends(app, home):
    # The element has reached its end, but the page has not yet had the events that say so
    # when Left is pressed: they are held back here until the step's own seek has begun.
    video = make_video("transport-end-race.mp4", seconds=20, size="320x180", tone=510)
    open_video(app, home, video)
    duration = app.js(f"return {VIDEO}.duration")
    app.seek(duration - 0.6, via="queue", within=0.05)
    app.js(f"""const v = {VIDEO}; window.__heldEvents = []; window.__holdEvents = true;
        for (const type of ['timeupdate', 'pause', 'ended', 'seeking', 'seeked'])
          window.addEventListener(type, (e) => {{
            if (e.target !== v || !window.__holdEvents) return;
            e.stopImmediatePropagation(); window.__heldEvents.push(type); }}, true);""")
    app.click("btnPlayPause")
    until(app, f"return {VIDEO}.ended && window.__heldEvents.includes('ended')", 60, "the video never ended")
    app.send_keys(Keys.ARROW_LEFT)
    until(app, "return window.__heldEvents.includes('seeking')", 60, "the step did not seek")
    app.js(f"window.__holdEvents = false; for (const type of window.__heldEvents)"
           f" {VIDEO}.dispatchEvent(new Event(type));")
    wait_idle(app)
    wait_time(app, duration - 1)
    app.click("btnStepBack")
    wait_idle(app)
    wait_time(app, duration - 2)


def test_a_step_pressed_the_moment_the_picture_reaches_the_end(app, home):
    # For a few milliseconds after the picture reaches the end, the element reports ended but
    # still playing: it has not yet stopped by its own account. A step pressed then stops there
    # like any step at the end, instead of playing on from the step's place. The moment is too
    # short for the test driver, so a script in the page presses Left as soon as it comes; a try
    # that misses it is made again.
    video = make_video("transport-end-moment.mp4", seconds=20, size="320x180", tone=530)
    open_video(app, home, video)
    duration = app.js(f"return {VIDEO}.duration")
    caught = 0
    for _ in range(5):
        app.seek(duration - 0.6, via="queue", within=0.05)
        app.js(f"""const v = {VIDEO}; window.__pressedPlaying = null;
          const look = () => {{
            if (v.ended) {{
              window.__pressedPlaying = !v.paused;
              document.dispatchEvent(new KeyboardEvent('keydown', {{key: 'ArrowLeft', bubbles: true}}));
              return;
            }}
            const c = new MessageChannel(); c.port1.onmessage = look; c.port2.postMessage(0);
          }};
          look();""")
        app.click("btnPlayPause")
        until(app, "return window.__pressedPlaying !== null", 60, "the video never ended")
        # Played on from the step, the element would report paused only back at the end.
        until(app, f"const v = {VIDEO}; return v.paused && !v.seeking && Math.abs(v.currentTime - {duration - 1}) < 0.05",
              60, "the step did not stop at its place")
        wait_idle(app)
        assert not app.js(f"return {VIDEO}.ended")
        assert not app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")
        caught += app.js("return window.__pressedPlaying")
        if caught:
            break
    assert caught, "the moment between the end and the element's stop was never caught"


def test_the_proxy_taking_over_keeps_the_steps_made_meanwhile(app, home):
    # After the end, a step loads the file again and seeks once its metadata is in. That
    # metadata is held back here while Left and Step Back are pressed and the proxy arrives, so
    # the proxy takes over with both steps still on their way.
    video = make_video("transport-end-switch.mp4", seconds=20, size="320x180", tone=520)
    hold_proxy_answers(app)
    open_video(app, home, video, ready=False)
    app.wait_for(f"return HomilEditor.videoState().duration > 0 && !!window.__held[{str(video)!r}]"
                 f" && {VIDEO}.readyState >= 1")
    app.js(f"{VIDEO}.muted = true")
    duration = play_to_end(app)
    app.js(f"""window.__metadataHeld = 0; window.__holdMetadata = true;
        window.addEventListener('loadedmetadata', (e) => {{
          if (!window.__holdMetadata || e.target !== {VIDEO}) return;
          e.stopImmediatePropagation(); window.__metadataHeld++; }}, true);""")
    app.send_keys(Keys.ARROW_LEFT)
    app.click("btnStepBack")
    app.js("window.__held[arguments[0]]()", str(video))
    app.wait_text("fileStatusBadge", video.name + " (Proxy Ready)")
    until(app, f"const v = {VIDEO}; return v.currentSrc === HomilEditor.videoState().proxyUrl && v.readyState >= 1",
          60, "the proxy's metadata never came")
    # The page gets the proxy's metadata now (the web view's own event was held back).
    app.js(f"window.__holdMetadata = false; {VIDEO}.dispatchEvent(new Event('loadedmetadata'));")
    wait_idle(app)
    wait_time(app, duration - 2)
    assert app.video_state()["onProxy"]


def test_fast_arrow_presses_move_one_step_each(app, home):
    video = make_video("transport-steps.mp4", seconds=120, size="640x360", tone=600)
    open_video(app, home, video)
    app.seek(50, via="queue", within=0.05)
    app.send_keys(*([Keys.ARROW_RIGHT] * 10))
    wait_idle(app)
    wait_time(app, 60)
    app.send_keys(*([Keys.ARROW_LEFT] * 20))
    wait_idle(app)
    wait_time(app, 40)
    # Mixed with the large step.
    actions = ActionChains(app.driver)
    for _ in range(3):
        actions.key_down(Keys.SHIFT).send_keys(Keys.ARROW_RIGHT).key_up(Keys.SHIFT).send_keys(Keys.ARROW_LEFT)
    app.js("document.activeElement.blur()")
    actions.perform()
    wait_idle(app)
    wait_time(app, 52)


def test_play_button_follows_the_element_after_a_load(app, home):
    first = make_video("transport-play-a.mp4", seconds=30, size="320x180", tone=700)
    second = make_video("transport-play-b.mp4", seconds=30, size="320x180", tone=720)
    open_video(app, home, first)
    app.click("btnPlayPause")
    app.wait_for(f"return !{VIDEO}.paused && {VIDEO}.currentTime > 0.5", timeout=30)
    assert app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")
    # Another file opened during playback: the element stops, and the button says so.
    open_video(app, home, second, ready=False)
    app.wait_for(f"return HomilEditor.videoState().path === {str(second)!r} && HomilEditor.videoState().duration > 0",
                 timeout=60)
    assert app.js(f"return {VIDEO}.paused")
    assert not app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")
    app.wait_proxy(second.name)
    assert app.js(f"return {VIDEO}.paused")
    assert not app.js("return document.getElementById('btnPlayPause').classList.contains('playing')")


def test_the_click_after_an_overlay_drag_belongs_to_the_drag(app, home):
    video = make_video("transport-overlay.mp4", seconds=60, size="320x180", tone=740)
    open_video(app, home, video)
    app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world', 20, 30)")
    app.seek(5, via="queue", within=0.05)
    marker = app.driver.find_element(By.CSS_SELECTOR, "#timelineOverlayTrack .overlay-marker")
    # The release's click, seen before the page's own handlers of it.
    app.js("window.__released = false;"
           "window.addEventListener('click', () => { window.__released = true; }, {capture: true, once: true});")
    ActionChains(app.driver).click_and_hold(marker).move_by_offset(40, 0).move_by_offset(40, 0).release().perform()
    start = app.js("const o = document.querySelector('#timelineOverlayTrack .overlay-marker'); return o.style.left")
    assert float(start.rstrip('%')) > 20 / 60 * 100 + 1, start
    # The page has had the release's click, and it did not move the playhead.
    app.wait_for("return window.__released", message="the release made no click")
    assert app.js(f"return {VIDEO}.currentTime") == pytest.approx(5, abs=0.05)
    # A click on the marker without a drag still moves the playhead to the pointer.
    marker = app.driver.find_element(By.CSS_SELECTOR, "#timelineOverlayTrack .overlay-marker")
    ActionChains(app.driver).click(marker).perform()
    app.wait_for(f"return {VIDEO}.currentTime > 20", timeout=30)


def test_a_source_gone_before_it_is_read(app, home, tmp_path):
    kept = make_video("transport-kept.mp4", seconds=20, size="320x180", tone=760)
    open_video(app, home, kept)
    rows = app.js("return [...document.querySelectorAll('#clipList .clip-row-name')].map(e => e.textContent)")
    assert rows == ["Main Video: transport-kept.mp4"]
    app.watch_dialogs()
    gone = tmp_path / "gone.mp4"
    gone.write_bytes(kept.read_bytes())
    # The native side still finds the file; it is removed before the web view reads it.
    app.js("const real = HomilBackend.loadLocal; window.__go = null;"
           "HomilBackend.loadLocal = async (p) => { HomilBackend.loadLocal = real;"
           " const answer = await real.call(HomilBackend, p); await new Promise(ok => { window.__go = ok; });"
           " return answer; };")
    box = app.el("localPathInput")
    box.clear()
    box.send_keys(str(gone), Keys.ENTER)
    app.wait_for("return !!window.__go", timeout=30)
    gone.unlink()
    app.js("window.__go()")
    app.wait_for("return window.__dialogs.length === 1", timeout=60)
    kind, message = app.alerts()[0]
    assert kind == "alert"
    assert message == '"gone.mp4" could not be read. The file may have been moved, deleted or locked.'
    assert app.text("fileStatusBadge") == "No file loaded"
    assert app.visible("emptyStage")
    # Nothing names the video that is no longer loaded, and nothing waits on it.
    assert app.js("return document.querySelectorAll('#clipList li').length") == 0
    assert app.js("return document.getElementById('clipListEmpty').hidden") is False
    s = app.js("return HomilEditor.videoState()")
    assert (s["path"], s["seekInFlight"], s["seekWaiting"]) == ("", False, None)
    box.clear()
    # The next video opens and seeks as usual.
    open_video(app, home, kept)
    app.seek(7, via="queue", within=0.05)
    rows = app.js("return [...document.querySelectorAll('#clipList .clip-row-name')].map(e => e.textContent)")
    assert rows == ["Main Video: transport-kept.mp4"]


def test_second_video_badge_shows_only_its_own_progress(app, home):
    cached = make_video("transport-cached.mp4", seconds=10, size="320x180", tone=780)
    slow = make_video("transport-slow.mp4", seconds=90, size="1280x720", tone=800)
    open_video(app, home, cached)
    app.js("window.__badges = []; new MutationObserver(() => window.__badges.push("
           "document.getElementById('fileStatusBadge').textContent)).observe("
           "document.getElementById('fileStatusBadge'), {childList: true, characterData: true, subtree: true});")
    # Every proxy answer is recorded; the cached video's is held until the slow build is over.
    app.js("const real = HomilBackend.prepareProxy; window.__done = {}; window.__release = null;"
           "HomilBackend.prepareProxy = (p) => real.call(HomilBackend, p).then((answer) => {"
           " window.__done[p] = true;"
           " if (!p.endsWith('transport-cached.mp4')) return answer;"
           " return new Promise((ok) => { window.__release = () => ok(answer); }); });")
    open_video(app, home, slow, ready=False)
    app.wait_for("return document.getElementById('fileStatusBadge').textContent"
                 ".startsWith('transport-slow.mp4 (building proxy')", timeout=60)
    open_video(app, home, cached, ready=False)
    app.wait_for("return !!window.__release", timeout=60)
    app.wait_for(f"return !!window.__done[{str(slow)!r}]", timeout=240, message="the slow build never ended")
    app.js("window.__release()")
    app.wait_proxy(cached.name)
    seen = app.js("return window.__badges")
    later = seen[next(i for i, t in enumerate(seen) if t.startswith("transport-cached.mp4")):]
    # The cached video builds nothing: every percent would be the slow one's.
    assert not any("building proxy" in t for t in later), seen
    assert not any("transport-slow" in t for t in later), seen


def test_keys_work_after_the_zoom_slider_and_the_speed_menu(app, home):
    video = make_video("transport-keys.mp4", seconds=60, size="320x180", tone=820)
    open_video(app, home, video)
    app.seek(10, via="queue", within=0.05)
    zoom = app.el("zoomSlider")
    ActionChains(app.driver).click_and_hold(zoom).move_by_offset(20, 0).release().perform()
    app.wait_for("return Number(document.getElementById('zoomSlider').value) > 100")
    zoomed = app.js("return document.getElementById('zoomSlider').value")
    app.send_keys(Keys.ARROW_RIGHT, blur=False)
    wait_idle(app)
    wait_time(app, 11)
    assert app.js("return document.getElementById('zoomSlider').value") == zoomed
    Select(app.el("speedSelect")).select_by_visible_text("1.5x Fast")
    assert app.js(f"return {VIDEO}.playbackRate") == 1.5
    app.send_keys(Keys.ARROW_RIGHT, blur=False)
    wait_idle(app)
    wait_time(app, 12)
    assert app.js(f"return {VIDEO}.playbackRate") == 1.5
    app.send_keys("s", blur=False)
    assert len(app.js("return HomilEditor.segments()")) == 2
    # Used from the keyboard, the slider keeps its keys.
    app.js("document.getElementById('zoomSlider').focus()")
    app.send_keys(Keys.ARROW_RIGHT, blur=False)
    assert app.js("return document.activeElement.id") == "zoomSlider"
    assert int(app.js("return document.getElementById('zoomSlider').value")) == int(zoomed) + 10
    wait_time(app, 12)
    Select(app.el("speedSelect")).select_by_visible_text("1.0x Normal")


def test_a_proxy_gone_before_it_is_read(app, home):
    video = make_video("transport-lost-proxy.mp4", seconds=30, size="320x180", tone=840)
    # The proxy is built; its file is removed before the preview switches to it.
    app.js("const real = HomilBackend.prepareProxy; window.__go = null; window.__answer = null;"
           "HomilBackend.prepareProxy = (p) => { HomilBackend.prepareProxy = real;"
           " return real.call(HomilBackend, p).then((answer) => new Promise((ok) => {"
           " window.__answer = answer; window.__go = () => ok(answer); })); };")
    open_video(app, home, video, ready=False)
    app.wait_for("return !!window.__go && HomilEditor.videoState().duration > 0", timeout=120)
    app.seek(6, via="queue", within=0.05)
    name = app.js("return window.__answer.proxyUrl.split('/').pop()")
    proxies = list(home.cache.rglob(name))
    assert len(proxies) == 1
    proxies[0].unlink()
    app.js("window.__go()")
    app.wait_for("return document.getElementById('fileStatusBadge').textContent === 'transport-lost-proxy.mp4'",
                 timeout=60)
    # The preview is back on the source where it stood, and seeking works.
    until(app, f"const v = {VIDEO}; return v.readyState >= 1 && !v.error && !v.seeking"
          " && !v.currentSrc.includes('proxy_')", 60, "the preview did not go back to the source")
    wait_time(app, 6)
    app.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
    wait_idle(app)
    wait_time(app, 8)
