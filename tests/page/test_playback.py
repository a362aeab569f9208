"""Opening videos and playing them in the real window: the open controls, metadata before the
proxy, late proxy answers of an earlier video, the seek queue, speeds, music, volumes, appended
clips, bad input."""

import os
import shutil
import time

import pytest
from selenium.webdriver.common.keys import Keys

from conftest import VIDEO, make_audio, make_video


def badge(app):
    return app.text("fileStatusBadge")


def state(app):
    return app.js("return HomilEditor.videoState()")


def watch_badge(app):
    app.js("window.__badges = []; new MutationObserver(() => window.__badges.push("
           "document.getElementById('fileStatusBadge').textContent)).observe("
           "document.getElementById('fileStatusBadge'), {childList: true, characterData: true, subtree: true});")


def test_bad_inputs_leave_the_page_as_it_was(app, home, tmp_path):
    app.watch_dialogs()
    # A dismissed dialog is no failure.
    app.track_calls()
    home.answer_dialogs(None)
    app.click("importFileLabel")
    app.wait_answered()
    assert badge(app) == "Ready to Import Video"
    # An empty path box does nothing (asks the native side nothing, says nothing); a missing
    # path says so.
    app.click("btnLoadPath")
    app.wait_answered()
    assert app.alerts() == []
    missing = tmp_path / "nowhere" / "sermon.mp4"
    app.el("localPathInput").send_keys(str(missing))
    app.click("btnLoadPath")
    app.wait_for("return window.__dialogs.length === 1")
    kind, message = app.alerts()[0]
    assert kind == "alert" and str(missing) in message
    assert badge(app) == "No file loaded"
    assert not app.js("return document.getElementById('fileStatusBadge').classList.contains('active')")
    # A failing dialog shows its message.
    home.answer_dialogs({"error": "no display"})
    app.click("importFileLabel")
    app.wait_for("return window.__dialogs.length === 2")
    assert "no display" in app.alerts()[1][1]
    # A file that is not a video: the load is refused once the web view has tried it.
    text = tmp_path / "notes.mp4"
    text.write_text("these are sermon notes, not a video\n" * 50)
    app.el("localPathInput").clear()
    app.el("localPathInput").send_keys(str(text))
    app.click("btnLoadPath")
    app.wait_for("return window.__dialogs.length === 3", timeout=20)
    assert "notes.mp4" in app.alerts()[2][1]
    assert badge(app) == "No file loaded"
    assert app.visible("emptyStage")
    assert app.js("return HomilEditor.segments()") == []
    app.el("localPathInput").clear()


def test_open_by_path_and_cached_proxy_before_metadata(app, home):
    video = make_video("playback-a.mp4", seconds=60, size="320x180")
    box = app.el("localPathInput")
    box.send_keys("  " + str(video) + "  ")
    box.send_keys(Keys.ENTER)
    app.wait_for("return document.getElementById('fileStatusBadge').textContent.startsWith('playback-a.mp4 (')")
    app.wait_proxy("playback-a.mp4")
    assert app.js("return document.getElementById('fileStatusBadge').classList.contains('active')")
    assert state(app)["duration"] == pytest.approx(60, abs=0.1)
    proxy = state(app)["proxyUrl"]
    assert proxy and app.js("return document.getElementById('mainVideo').currentSrc") == proxy
    assert len(state(app)["filmstrip"]) == 20
    # Again, with the proxy's (real, cached) answer ready at once: it arrives before the source
    # has read its metadata. The timeline is still the source's (its frame size, not the
    # proxy's), and then the preview moves to the proxy.
    answer = app.js_async("return await HomilBackend.prepareProxy(args[0]);", str(video))
    app.js("window.__order = []; const v = document.getElementById('mainVideo');"
           "v.addEventListener('loadedmetadata', () => window.__order.push('meta'), {once: true});"
           "const answer = arguments[0]; const real = HomilBackend.prepareProxy;"
           "HomilBackend.prepareProxy = (p) => { HomilBackend.prepareProxy = real;"
           " window.__order.push('proxy'); return Promise.resolve(answer); };", answer)
    home.answer_dialogs(str(video))
    app.click("importFileLabel")
    app.wait_for("return window.__order.length === 2")
    assert app.js("return window.__order") == ["proxy", "meta"]
    app.wait_proxy("playback-a.mp4")
    app.wait_for("return document.getElementById('mainVideo').currentSrc === %r" % answer["proxyUrl"])
    app.wait_for("return document.getElementById('mainVideo').readyState >= 1")
    s = state(app)
    assert (s["width"], s["height"]) == (320, 180)
    assert s["duration"] == pytest.approx(60, abs=0.1)
    assert app.js("return HomilEditor.segments()")[0]["end"] == pytest.approx(60, abs=0.1)


def test_proxy_switch_keeps_position_and_play_state(app, home):
    video = make_video("playback-b.mp4", seconds=60, size="320x180", tone=330)
    # The proxy's answer is held until the test lets it through.
    app.js("const real = HomilBackend.prepareProxy; window.__held = null;"
           "HomilBackend.prepareProxy = (p) => new Promise((ok, fail) => { HomilBackend.prepareProxy = real;"
           " window.__held = () => real.call(HomilBackend, p).then(ok, fail); });")
    home.answer_dialogs(str(video))
    app.click("importFileLabel")
    app.wait_for("return HomilEditor.videoState().duration > 0 && !!window.__held")
    app.js("const v = document.getElementById('mainVideo'); v.muted = true; v.currentTime = 12;")
    app.wait_for("return !document.getElementById('mainVideo').seeking")
    app.js("window.__held()")
    app.wait_proxy("playback-b.mp4")
    app.wait_for("return document.getElementById('mainVideo').currentSrc.includes('proxy_')")
    app.wait_for("return Math.abs(document.getElementById('mainVideo').currentTime - 12) < 0.05", timeout=10)
    assert app.js("return document.getElementById('mainVideo').paused")
    # The proxy's metadata does not reset the edit.
    app.js("HomilEditor.deleteSourceRange(30, 40)")
    assert len(app.js("return HomilEditor.segments()")) == 3


def test_video_b_while_a_still_builds(app, home):
    app.reload()
    a = make_video("playback-slow-a.mp4", seconds=60, size="1280x720", tone=550)
    b = make_video("playback-c.mp4", seconds=20, size="320x180", tone=770)
    watch_badge(app)
    app.track_calls()
    home.answer_dialogs(str(a))
    app.click("importFileLabel")
    app.wait_for("return document.getElementById('fileStatusBadge').textContent.startsWith('playback-slow-a.mp4 (building proxy')",
                 timeout=30)
    home.answer_dialogs(str(b))
    app.click("importFileLabel")
    app.wait_proxy("playback-c.mp4")
    app.js("window.__badges.push('-- b ready');")
    # A's build has ended once the page has its answer (and has acted on it): only then can
    # its late answer be seen to stay off the badge.
    app.wait_for("return HomilEditor.videoState().path.endsWith('playback-c.mp4')")
    app.wait_answered()
    seen = app.js("return window.__badges")
    after_b = seen[next(i for i, t in enumerate(seen) if t.startswith("playback-c.mp4")):]
    assert not any("playback-slow-a" in t for t in after_b), seen
    assert badge(app) == "playback-c.mp4 (Proxy Ready)"
    s = state(app)
    assert s["path"] == str(b)
    assert s["duration"] == pytest.approx(20, abs=0.1)
    assert app.js("return document.getElementById('mainVideo').currentSrc") == s["proxyUrl"]
    assert app.js("return HomilEditor.segments()")[0]["end"] == pytest.approx(20, abs=0.1)


def test_seek_queue_keeps_only_the_newest(app):
    app.js("const v = document.getElementById('mainVideo'); window.__seeks = [];"
           "v.addEventListener('seeking', () => window.__seeks.push(Math.round(v.currentTime * 100) / 100));")
    app.js("for (const t of [3, 6, 9, 12]) HomilEditor.requestVideoSeek(t);")
    assert app.js("return HomilEditor.videoState().seekWaiting") == 12
    app.wait_for("return !HomilEditor.videoState().seekInFlight", timeout=10)
    assert app.js("return window.__seeks") == [3, 12]
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(12, abs=0.05)
    # The step buttons and arrows go through the queue by the stored steps.
    app.click("btnStepForward")
    app.wait_for("return !HomilEditor.videoState().seekInFlight")
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(13, abs=0.05)
    app.send_keys(Keys.ARROW_LEFT, hold=(Keys.SHIFT,))
    app.wait_for("return !HomilEditor.videoState().seekInFlight")
    assert app.js("return document.getElementById('mainVideo').currentTime") == pytest.approx(8, abs=0.05)
    for _ in range(10):
        app.click("btnStepBack")
        app.wait_for("return !HomilEditor.videoState().seekInFlight")
    assert app.js("return document.getElementById('mainVideo').currentTime") == 0


def test_speed_steps(app):
    def speed_text():
        return app.js("const s = document.getElementById('speedSelect'); return s.options[s.selectedIndex].text")

    def rate():
        return app.js("return document.getElementById('mainVideo').playbackRate")

    app.js("document.getElementById('mainVideo').muted = true")
    select = app.el("speedSelect")
    from selenium.webdriver.support.ui import Select
    Select(select).select_by_visible_text("1.5x Fast")
    assert rate() == 1.5
    app.send_keys("l")
    assert speed_text() == "2.0x Fast" and rate() == 2.0
    assert not app.js("return document.getElementById('mainVideo').paused")
    app.send_keys("k")
    assert app.js("return document.getElementById('mainVideo').paused")
    Select(select).select_by_visible_text("4.0x Max Speed")
    app.send_keys("]")
    assert rate() == 4.0 and speed_text() == "4.0x Max Speed"
    app.js("document.getElementById('mainVideo').playbackRate = 0.75")
    app.send_keys(">")
    assert rate() == 1.25 and speed_text() == "1.25x"
    for _ in range(4):
        app.send_keys("[")
    assert rate() == 0.5 and speed_text() == "0.5x Slow"
    app.send_keys("j")
    assert rate() == 0.5
    app.send_keys("k")
    app.send_keys("<")
    Select(select).select_by_visible_text("1.0x Normal")
    assert rate() == 1.0


def test_music_volumes_and_clips(app, home):
    app.watch_dialogs()
    # The music track is drawn against the 20-second video the earlier test left open.
    app.wait_for("return HomilEditor.videoState().duration > 0", message="no video is open")
    music = make_audio("playback-music.mp3", seconds=8)
    clip = make_video("playback-outro.mp4", seconds=5, size="320x180")
    app.js("HomilEditor.pushNavScreen('audioSection', 'Audio & Music Track')")
    assert app.text("musicStatus") == "No background music added."
    assert not app.visible("btnRemoveMusic")
    app.track_calls()
    home.answer_dialogs(None)
    app.click("btnSelectMusic")
    app.wait_answered()
    assert app.text("musicStatus") == "No background music added."
    home.answer_dialogs(str(music))
    app.click("btnSelectMusic")
    app.wait_for("return document.getElementById('musicStatus').textContent === '✓ playback-music.mp3'")
    assert app.visible("btnRemoveMusic")
    assert app.text("timelineAudioTrack") == "playback-music.mp3 (30%)"
    audio = app.js("return HomilEditor.audioState()")
    assert audio["music"]["startTime"] == "00:00.00" and audio["music"]["endTime"] == "05:00.00"
    # A 20-second video: an end beyond it, then an end of 0 (the end of the video).
    field = app.el("musicStartInput")
    field.clear()
    field.send_keys("00:05", Keys.TAB)
    end = app.el("musicEndInput")
    end.clear()
    end.send_keys("0", Keys.TAB)
    block = app.js("const b = document.querySelector('#timelineAudioTrack .audio-block'); return [b.style.left, b.style.width]")
    assert [round(float(v.rstrip('%')), 2) for v in block] == [25.0, 75.0]
    # Volume sliders: keys on the focused slider; 0 shows "0%".
    slider = app.el("musicVolumeSlider")
    slider.click()
    app.send_keys(Keys.HOME, blur=False)
    assert app.text("musicVolumeValue") == "0%"
    assert app.text("timelineAudioTrack") == "playback-music.mp3 (0%)"
    app.send_keys(Keys.END, blur=False)
    assert app.text("musicVolumeValue") == "200%"
    app.el("videoVolumeSlider").click()
    app.send_keys(Keys.HOME, blur=False)
    assert app.text("videoVolumeValue") == "0%"
    assert app.js("return HomilEditor.audioState()")["videoVolume"] == 0
    # Keys on a slider belong to it: no step of the playhead.
    assert app.js("return HomilEditor.isDirty()")
    app.click("btnRemoveMusic")
    assert app.text("musicStatus") == "No background music added."
    assert not app.visible("btnRemoveMusic")
    assert app.text("timelineAudioTrack") == ""
    home.answer_dialogs({"error": "dialog broke"})
    app.click("btnSelectMusic")
    app.wait_for("return window.__dialogs.length === 1")
    assert app.alerts()[0] == ["alert", "File dialog failed: dialog broke"] or "dialog broke" in app.alerts()[0][1]

    # Appended clips.
    app.js("HomilEditor.popNavScreen(); HomilEditor.pushNavScreen('videoClipsSection', 'Video Clips & Sequence')")
    home.answer_dialogs(str(clip))
    app.click("btnAddClip")
    app.wait_for("return document.querySelectorAll('#clipList li').length === 2")
    rows = app.js("return [...document.querySelectorAll('#clipList .clip-row-name')].map(e => e.textContent)")
    assert rows == ["Main Video: playback-c.mp4", "Clip 2: playback-outro.mp4 (00:05.00)"]
    app.driver.find_element("css selector", "#clipList [data-clip-id]").click()
    assert app.js("return document.querySelectorAll('#clipList li').length") == 1
    assert app.js("return HomilEditor.audioState()")["clips"] == []
    app.js("HomilEditor.popNavScreen()")


def test_a_recording_copied_over_an_earlier_one(app, home):
    """This Sunday's recording copied over last week's under the same name, while the editor
    runs: the preview, the filmstrip and the AI panel show this week's, from the same files."""
    last_week = make_video("playback-last-week.mp4", seconds=8, size="320x240", tone=350)
    this_week = make_video("playback-this-week.mp4", seconds=5, size="320x180", tone=450)
    sunday = home.videos / "Sunday Service.mp4"
    shutil.copyfile(last_week, sunday)
    week_ago = time.time() - 7 * 24 * 3600
    os.utime(sunday, (week_ago, week_ago))

    def opened():
        app.js("window.__built = 0; window.__stopBuilt && window.__stopBuilt();"
               "window.__stopBuilt = HomilBackend.onProxyProgress(() => { window.__built++; });")
        watch_badge(app)
        app.track_calls()
        # The same path again: the editor shows it already, so the wait is for this open's own
        # steps (its badge, then its proxy on screen) and every answer the page asked for.
        app.load_video(sunday, wait=None)
        app.wait_for("return window.__badges.includes('Sunday Service.mp4 (Loading...)')")
        app.wait_proxy(sunday.name)
        app.wait_answered()
        app.wait_for("const p = [...document.querySelectorAll('#timelineSegments img')];"
                     " return p.length > 0 && p.every(i => i.complete && i.naturalWidth > 0)",
                     message="the filmstrip pictures never loaded")
        return app.js(f"const v = {VIDEO}, s = HomilEditor.videoState(), p = document.querySelector('#timelineSegments img');"
                      " return {duration: s.duration, size: [s.width, s.height], proxy: [v.videoWidth, v.videoHeight],"
                      " playing: v.duration, proxyUrl: s.proxyUrl, pictures: s.filmstrip,"
                      " picture: [p.naturalWidth, p.naturalHeight], built: window.__built,"
                      " transcript: !!HomilEditor.transcriptPanel().transcript(),"
                      " status: document.getElementById('aiStatus').textContent}")

    def files(pictures):
        return [u.split("?")[0] for u in pictures]

    first = opened()
    assert first["duration"] == pytest.approx(8, abs=0.1) and first["size"] == [320, 240]
    assert first["proxy"] == [640, 480] and first["picture"] == [140, 106]
    assert first["built"] > 0 and len(first["pictures"]) == 20
    transcript = {"sourcePath": str(sunday), "engine": "local:tiny.en", "duration": 8.0,
                  "words": [{"text": "Brethren,", "start": 0.5, "end": 1.0}]}
    app.js_async("await HomilBackend.saveTranscript(args[0]);", transcript)

    # Unchanged: the same proxy and pictures, no build, and the transcript found again.
    again = opened()
    assert again["built"] == 0
    assert again["proxyUrl"] == first["proxyUrl"] and files(again["pictures"]) == files(first["pictures"])
    assert again["proxy"] == [640, 480] and again["picture"] == [140, 106]
    assert again["transcript"] and again["status"] == "Found an earlier transcript for this video."

    shutil.copyfile(this_week, sunday)
    replaced = opened()
    assert replaced["built"] > 0
    assert replaced["proxyUrl"] == first["proxyUrl"] and files(replaced["pictures"]) == files(first["pictures"])
    assert replaced["duration"] == pytest.approx(5, abs=0.1) and replaced["size"] == [320, 180]
    assert replaced["playing"] == pytest.approx(5, abs=0.1)
    # 853⅓ wide, made even by the encode; the element may show the picture a pixel narrower.
    assert replaced["proxy"][1] == 480 and abs(replaced["proxy"][0] - 854) <= 1
    assert replaced["picture"] == [140, 78]
    assert not replaced["transcript"]
    assert replaced["status"] != "Found an earlier transcript for this video."
    assert app.js("return document.querySelectorAll('#transcriptView .transcript-row').length") == 0
