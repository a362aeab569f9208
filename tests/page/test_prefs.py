"""Preferences in the real window: the stored export choices, the Settings screen, the Video
Encoding screen with its staged edits, the format switch and stores that fail."""

import json
from pathlib import Path

import pytest
from conftest import make_video
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

EXPORT_KEY = "homilux.exportPrefs"
SETTINGS_KEY = "homilux.settings"
ENCODING_KEY = "homilux.encoding"
ALL_KEYS = {EXPORT_KEY: None, SETTINGS_KEY: None, ENCODING_KEY: None}

ENCODING_DEFAULT_FIELDS = {
    "videoCodec": "h264", "videoBitrateKbps": None, "frameRate": None, "container": "mp4",
    "muteAudio": False, "audioCodec": "aac", "audioBitrateKbps": 192,
}


def fresh(app, **stored):
    """Restarts the editor with only the given stored preferences."""
    values = dict(ALL_KEYS)
    values.update({k: v for k, v in stored.items()})
    app.reload(local_storage=values)
    app.watch_dialogs()


def stored(app, key):
    text = app.js("return localStorage.getItem(arguments[0])", key)
    return json.loads(text) if text else None


def controls(app, *ids):
    return app.js(
        "return arguments[0].map(id => { const e = document.getElementById(id);"
        " return e.type === 'checkbox' ? e.checked : e.value; })", list(ids))


def disabled(app, element_id):
    return app.js("return document.getElementById(arguments[0]).disabled", element_id)


def greyed(app, element_id):
    return app.js("return document.getElementById(arguments[0]).classList.contains('row-disabled')", element_id)


def type_into(app, element_id, text):
    """Replaces a field's text by typing and leaves it with Tab (its change event)."""
    field = app.el(element_id)
    field.click()
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text if text else Keys.BACKSPACE)
    field.send_keys(Keys.TAB)


def choose(app, element_id, value):
    Select(app.el(element_id)).select_by_value(value)


# ---- Stored values ----

EXPORT_CASES = [
    # stored text, expected (resolution, format, framing, normalise, burn)
    (None, ("source", "widescreen", "follow", True, False)),
    (json.dumps({"normalizeAudio": "false", "burnCaptions": "true"}), ("source", "widescreen", "follow", True, False)),
    (json.dumps({"normalizeAudio": False, "burnCaptions": True}), ("source", "widescreen", "follow", False, True)),
    (json.dumps({"format": "mobile", "mobileFraming": "center", "resolution": "720p"}),
     ("720p", "mobile", "center", True, False)),
    (json.dumps({"resolution": "4k", "format": "square", "mobileFraming": 3}), ("source", "widescreen", "follow", True, False)),
    ("{not json", ("source", "widescreen", "follow", True, False)),
    ("[\"720p\"]", ("source", "widescreen", "follow", True, False)),
    ("42", ("source", "widescreen", "follow", True, False)),
    ("null", ("source", "widescreen", "follow", True, False)),
]


def test_stored_export_choices_taken_only_when_offered_and_typed(app):
    ids = ("exportResSelect", "exportFormatSelect", "mobileFramingSelect", "chkNormAudio", "chkBurnCaptions")
    for text, expected in EXPORT_CASES:
        fresh(app, **{EXPORT_KEY: text})
        assert tuple(controls(app, *ids)) == expected, text
        mobile = expected[1] == "mobile"
        # The states that depend on the format are set at start as well.
        assert disabled(app, "mobileFramingSelect") is (not mobile), text
        assert greyed(app, "mobileFramingRow") is (not mobile), text
        assert disabled(app, "exportResSelect") is mobile, text
        assert disabled(app, "encResolution") is mobile, text
        # Reading never rewrites the store.
        assert app.js("return localStorage.getItem(arguments[0])", EXPORT_KEY) == text, text

    # One change of a dialog control writes all five.
    fresh(app)
    app.js("const b = document.getElementById('chkNormAudio'); b.checked = false;"
           "b.dispatchEvent(new Event('change', {bubbles: true}));")
    assert stored(app, EXPORT_KEY) == {"resolution": "source", "format": "widescreen", "mobileFraming": "follow",
                                       "normalizeAudio": False, "burnCaptions": False}


SETTINGS_CASES = [
    # stored text, expected (duration, translation, small, large, name)
    (None, ("5", "KJV", "1", "5", "Church_Sermon_Edited")),
    (json.dumps({"overlayDuration": 7, "translation": "NIV", "stepSmall": 0.5, "stepLarge": 10,
                 "exportName": "Morning_Service"}), ("7", "NIV", "0.5", "10", "Morning_Service")),
    (json.dumps({"overlayDuration": 31, "translation": "ESV", "stepSmall": "3", "stepLarge": None,
                 "exportName": "   "}), ("5", "KJV", "1", "5", "Church_Sermon_Edited")),
    ("{\"stepSmall\": 2", ("5", "KJV", "1", "5", "Church_Sermon_Edited")),
    ("[2, 3]", ("5", "KJV", "1", "5", "Church_Sermon_Edited")),
    ("\"text\"", ("5", "KJV", "1", "5", "Church_Sermon_Edited")),
]


def test_stored_settings_seed_the_editor_and_the_screen(app):
    has_scripture = app.js("return !!document.getElementById('overlayDurationInput')"
                           " && !!document.getElementById('translationSelect')")
    for text, (duration, translation, small, large, name) in SETTINGS_CASES:
        fresh(app, **{SETTINGS_KEY: text})
        assert controls(app, "setOverlayDuration", "setTranslation", "setStepSmall", "setStepLarge", "setExportName") \
            == [duration, translation, small, large, name], text
        assert controls(app, "exportFilenameInput") == [name], text
        if has_scripture:
            assert float(controls(app, "overlayDurationInput")[0]) == float(duration), text
            assert controls(app, "translationSelect") == [translation], text
        assert app.js("return HomilEditor.settings().stepSmall") == float(small), text
        # The same reader, on the values themselves.
        parsed = json.loads(text) if text and text.startswith(("{", "[", '"')) and text.endswith(("}", "]", '"')) else None
        assert app.js("return HomilEditor.readSettingsObject(arguments[0]).exportName", parsed) == name, text


def test_stored_encoding_corrupt_or_partial(app):
    for text, expected in [
        ("{oops", ENCODING_DEFAULT_FIELDS),
        ("[]", ENCODING_DEFAULT_FIELDS),
        (json.dumps({"frameRate": "25", "muteAudio": "yes"}), {**ENCODING_DEFAULT_FIELDS, "frameRate": 25}),
        (json.dumps({"videoBitrate": "8000", "audioBitrate": "0", "muteAudio": True, "videoCodec": "hevc"}),
         {**ENCODING_DEFAULT_FIELDS, "videoBitrateKbps": 8000, "muteAudio": True, "videoCodec": "hevc"}),
        (json.dumps({"videoBitrate": "fast", "frameRate": "0"}), ENCODING_DEFAULT_FIELDS),
    ]:
        fresh(app, **{ENCODING_KEY: text})
        assert app.js("return HomilEditor.encodingPayloadFields()") == expected, text


# Stored values that no control offers: the screen shows the defaults and exports use them too.
UNOFFERED_ENCODING = [
    # stored, (payload fields, Encoding screen menus: codec, bitrate, frame rate, container)
    ({"frameRate": "5", "videoBitrate": "150"}, (ENCODING_DEFAULT_FIELDS, ["h264", "auto", "original", "mp4"])),
    ({"videoCodec": "vp9", "container": "avi", "audioCodec": "mp3", "audioBitrate": "100"},
     (ENCODING_DEFAULT_FIELDS, ["h264", "auto", "original", "mp4"])),
    ({"videoCodec": "hevc", "frameRate": "30", "container": "mov", "audioBitrate": "256"},
     ({**ENCODING_DEFAULT_FIELDS, "videoCodec": "hevc", "frameRate": 30, "container": "mov", "audioBitrateKbps": 256},
      ["hevc", "auto", "30", "mov"])),
]


def test_stored_encoding_only_as_the_menus_offer_it(app):
    for value, (fields, menus) in UNOFFERED_ENCODING:
        fresh(app, **{ENCODING_KEY: json.dumps(value)})
        assert app.js("return HomilEditor.encodingPayloadFields()") == fields, value
        assert controls(app, "encVideoCodec", "encVideoBitrate", "encFrameRate", "encContainer") == menus, value


def test_stored_steps_and_overlay_length_used_as_the_screen_shows_them(app):
    video = make_video("prefs-steps.mp4", seconds=12, size="320x180")
    # Numbers stored as text (or out of bounds) are not what the screen shows, so they are not used.
    fresh(app, **{SETTINGS_KEY: json.dumps({"stepSmall": "2", "stepLarge": 500, "overlayDuration": "2"})})
    assert controls(app, "setStepSmall", "setStepLarge", "setOverlayDuration") == ["1", "5", "5"]
    app.load_video(video)
    app.wait_for("return HomilEditor.exportDims().width === 320")
    for shift, expected in [(False, 1), (True, 6)]:
        app.send_keys(Keys.ARROW_RIGHT, hold=(Keys.SHIFT,) if shift else ())
        app.wait_for(f"return Math.abs(document.getElementById('mainVideo').currentTime - {expected}) < 0.05",
                     message=f"the step (shift {shift}) should reach {expected} s")
    # A new overlay whose length field is empty takes the default the Settings screen shows.
    app.open_screen("navItemScripture")
    app.js("document.getElementById('overlayDurationInput').value = '';")
    app.click("btnAddOverlay")
    ov = app.js("return HomilEditor.overlays().slice(-1)[0]")
    assert round(ov["endTime"] - ov["startTime"], 3) == 5


def test_mirrored_rows_show_saved(app):
    for row, value in [("setExportFormat", "mobile"), ("setExportRes", "720p"), ("chkSetNormAudio", None),
                       ("chkSetBurnCaptions", None)]:
        fresh(app)
        app.open_screen("navItemSettings")
        assert not app.js("return document.getElementById('settingsSavedNote').classList.contains('active')")
        if value is None:
            app.click(row)
        else:
            choose(app, row, value)
        assert app.js("return document.getElementById('settingsSavedNote').classList.contains('active')"), row
        assert app.text("settingsSavedNote") == "Saved"


# ---- Settings screen ----

def test_bounded_numbers_file_name_and_saved_note(app):
    fresh(app)
    app.open_screen("navItemSettings")
    assert app.text("sidebarHeading") == "Settings"
    for typed, kept in [("0", 1), ("60", 60), ("61", 1), ("2.5", 2.5), ("abc", 1), ("", 1)]:
        type_into(app, "setStepSmall", typed)
        assert stored(app, SETTINGS_KEY)["stepSmall"] == kept, typed
        assert float(controls(app, "setStepSmall")[0]) == kept, typed
    for typed, kept in [("0.4", 5), ("120", 120), ("0.5", 0.5)]:
        type_into(app, "setStepLarge", typed)
        assert stored(app, SETTINGS_KEY)["stepLarge"] == kept, typed
    for typed, kept in [("31", 5), ("30", 30)]:
        type_into(app, "setOverlayDuration", typed)
        assert stored(app, SETTINGS_KEY)["overlayDuration"] == kept, typed

    assert app.js("return document.getElementById('settingsSavedNote').classList.contains('active')")
    for typed, kept in [("  Easter_Sunday  ", "Easter_Sunday"), ("", "Church_Sermon_Edited"), ("   ", "Church_Sermon_Edited")]:
        type_into(app, "setExportName", typed)
        assert stored(app, SETTINGS_KEY)["exportName"] == kept, typed
        assert controls(app, "setExportName") == [kept], typed
    # The dialog's field is seeded only at start, so the sermon's own name is never overwritten.
    assert controls(app, "exportFilenameInput") == ["Church_Sermon_Edited"]
    choose(app, "setTranslation", "NLT")
    assert stored(app, SETTINGS_KEY)["translation"] == "NLT"
    # A new write restarts the note's time; it goes away 1200 ms after the last one. The second
    # write is a timer set after the first write's, due sooner, so it runs first however late
    # both fire; the times are the page's own, so a busy machine only makes the wait longer.
    found = app.js_async("""
      const note = document.getElementById('settingsSavedNote'), select = document.getElementById('setTranslation');
      const write = (value) => { const at = performance.now(); select.value = value;
                                 select.dispatchEvent(new Event('change')); return at; };
      const first = write('NIV');
      const second = await new Promise((r) => setTimeout(() => r([note.classList.contains('active'), write('NKJV')]), 400));
      const gone = await new Promise((r) => new MutationObserver((_, o) => {
        if (!note.classList.contains('active')) { o.disconnect(); r(performance.now()); }
      }).observe(note, {attributes: true}));
      return {activeAtSecond: second[0], afterFirst: gone - first, afterSecond: gone - second[1]};
    """)
    assert found["activeAtSecond"], found
    assert found["afterSecond"] >= 1190 and found["afterFirst"] >= 1590, found
    assert stored(app, SETTINGS_KEY)["translation"] == "NKJV"
    assert app.text("settingsSavedNote") == "Saved"
    # The numbers are read at each use by the rest of the editor.
    assert app.js("return HomilEditor.readNumber('7', 0.1, 60, 1)") == 7
    assert app.js("return HomilEditor.settings()")["stepLarge"] == 0.5


def test_mirrored_rows_format_switch_and_reset_all(app):
    fresh(app)
    app.open_screen("navItemSettings")
    choose(app, "setExportFormat", "mobile")
    choose(app, "setExportRes", "720p")
    app.click("chkSetNormAudio")
    # The dialog's own controls took the values and stored them.
    assert controls(app, "exportFormatSelect", "exportResSelect", "chkNormAudio") == ["mobile", "720p", False]
    assert stored(app, EXPORT_KEY)["format"] == "mobile"
    assert stored(app, EXPORT_KEY)["normalizeAudio"] is False
    # The format switch: the framing applies, the dialog's resolution does not, and the preview
    # takes the export's shape.
    shape = "return [document.getElementById('stageWrapper').classList.contains('mobile')," \
            " document.getElementById('btnPreviewAspect').textContent.trim()," \
            " document.getElementById('btnPreviewAspect').classList.contains('toggle-on')," \
            " document.getElementById('overlayCanvas').width, document.getElementById('overlayCanvas').height]"
    assert app.js(shape) == [True, "9:16", True, 1080, 1920]
    assert not disabled(app, "mobileFramingSelect") and disabled(app, "exportResSelect")
    assert app.js("return HomilEditor.exportDims()") == {"width": 1080, "height": 1920}
    app.screenshot("prefs-mobile-stage")
    # The aspect toggle flips back; with no video the source size is 1920x1080.
    app.click("btnPreviewAspect")
    assert app.js(shape) == [False, "16:9", False, 1920, 1080]
    assert stored(app, EXPORT_KEY)["format"] == "widescreen"
    assert app.js("return HomilEditor.exportDims()") == {"width": 1920, "height": 1080}
    # Opening the screen from its menu row refills the mirrored rows.
    assert controls(app, "setExportFormat") == ["mobile"]
    app.open_screen("navItemSettings")
    assert controls(app, "setExportFormat", "setExportRes", "chkSetNormAudio") == ["widescreen", "720p", False]

    type_into(app, "setStepSmall", "3")
    type_into(app, "setExportName", "Vespers")
    app.watch_dialogs(confirm_answer=False)
    app.click("btnResetSettings")
    assert app.alerts() == [["confirm", "Reset every default back to how Homilux ships?"]]
    assert stored(app, SETTINGS_KEY)["stepSmall"] == 3
    app.watch_dialogs(confirm_answer=True)
    app.click("btnResetSettings")
    assert stored(app, SETTINGS_KEY) == {"overlayDuration": 5, "translation": "KJV", "stepSmall": 1, "stepLarge": 5,
                                         "exportFolder": "", "exportName": "Church_Sermon_Edited"}
    assert controls(app, "setStepSmall", "setExportName", "exportFilenameInput") == ["1", "Church_Sermon_Edited",
                                                                                     "Church_Sermon_Edited"]
    # The export choices of the dialog are not reset.
    assert controls(app, "exportFormatSelect", "exportResSelect", "chkNormAudio") == ["widescreen", "720p", False]
    assert controls(app, "setExportRes", "chkSetNormAudio") == ["720p", False]


def test_export_folder_through_the_native_dialog(app, home, tmp_path):
    fresh(app)
    app.open_screen("navItemSettings")
    assert app.text("exportFolderPath") == "Videos/Homilux (the default)"
    # Count the folder questions that have been answered, so each step waits for its own.
    app.js("window.__picks = 0; const ask = HomilBackend.pickFolder;"
           "HomilBackend.pickFolder = (...a) => { const p = ask.apply(HomilBackend, a);"
           " p.then(() => {}, () => {}).then(() => setTimeout(() => { window.__picks++; }, 0)); return p; };")

    def pick(answer, n):
        home.answer_dialogs(answer)
        app.click("btnChooseExportFolder")
        app.wait_for(f"return window.__picks >= {n}")

    folder = tmp_path / "Exports"
    folder.mkdir()
    pick(folder, 1)
    assert app.text("exportFolderPath") == str(folder)
    assert stored(app, SETTINGS_KEY)["exportFolder"] == str(folder)
    assert app.js("return HomilEditor.settings().exportFolder") == str(folder)
    app.screenshot("prefs-settings-folder")
    # Dismissed: nothing changes.
    pick(None, 2)
    assert app.text("exportFolderPath") == str(folder)
    assert stored(app, SETTINGS_KEY)["exportFolder"] == str(folder)
    assert app.alerts() == []
    # A failing dialog shows the message in an alert and keeps the folder.
    pick({"error": "the portal is gone"}, 3)
    assert app.alerts() == [["alert", "Folder dialog failed: the portal is gone"]]
    assert stored(app, SETTINGS_KEY)["exportFolder"] == str(folder)
    app.click("btnUseDefaultFolder")
    assert app.text("exportFolderPath") == "Videos/Homilux (the default)"
    assert stored(app, SETTINGS_KEY)["exportFolder"] == ""


# (stored folder, folder taken)
STORED_FOLDER_CASES = [
    ("relative/sub", ""), ("~/Videos", ""), ("./Exports", ""), ("Videos", ""),
    ("/srv/church/exports", "/srv/church/exports"), ("  /srv/church/exports  ", "  /srv/church/exports  "),
]


def test_a_stored_folder_that_is_not_absolute_reads_as_the_default(app, home):
    """No control stores such a folder; taken as it stands it would be made inside whatever
    folder the application was started from."""
    for text, taken in STORED_FOLDER_CASES:
        assert app.js("return HomilEditor.readSettingsObject({exportFolder: arguments[0]}).exportFolder", text) \
            == taken, text
    fresh(app, **{SETTINGS_KEY: json.dumps({"exportFolder": "~/Videos"})})
    assert app.js("return HomilEditor.settings().exportFolder") == ""
    app.open_screen("navItemSettings")
    assert app.text("exportFolderPath") == "Videos/Homilux (the default)"
    app.load_video(make_video("prefs-folder.mp4", seconds=3, size="320x180"))
    app.js("document.getElementById('exportFilenameInput').value = 'Folder Check'")
    app.press_control("btnExportAudio")
    mp3 = home.videos / "Homilux" / "Folder_Check.mp3"
    assert app.last_alert("alert").startswith(f"MP3 saved to {mp3}")
    assert mp3.is_file()
    assert not (Path.cwd() / "~").exists()


# ---- Encoding screen ----

def preset_states(app):
    return app.js("return ['presetHigh', 'presetStandard', 'presetLow', 'presetUltraSmall']"
                  ".filter(id => document.getElementById(id).classList.contains('active'))")


def test_presets_staged_edits_apply_and_reset(app):
    fresh(app)
    app.open_screen("navItemEncoding")
    assert app.text("sidebarHeading") == "Video Encoding"
    assert preset_states(app) == []
    assert app.js("return HomilEditor.encodingPayloadFields()") == ENCODING_DEFAULT_FIELDS
    # A card is active only when both rows match it.
    for res, kbps, active in [("1080p", "auto", []), ("source", "8000", []), ("1080p", "8000", ["presetHigh"]),
                              ("720p", "4000", ["presetStandard"]), ("720p", "2000", [])]:
        choose(app, "encResolution", res)
        choose(app, "encVideoBitrate", kbps)
        assert preset_states(app) == active, (res, kbps)
    app.click("presetLow")
    assert controls(app, "encResolution", "encVideoBitrate") == ["540p", "2000"]
    assert preset_states(app) == ["presetLow"]
    choose(app, "encFrameRate", "25")
    choose(app, "encContainer", "mov")
    # Nothing is used until Apply.
    assert app.js("return HomilEditor.encodingPayloadFields()") == ENCODING_DEFAULT_FIELDS
    assert stored(app, ENCODING_KEY) is None
    assert controls(app, "exportResSelect") == ["source"]
    app.click("btnEncodingApply")
    assert app.js("return HomilEditor.encodingPayloadFields()") == {
        **ENCODING_DEFAULT_FIELDS, "videoBitrateKbps": 2000, "frameRate": 25, "container": "mov"}
    assert stored(app, ENCODING_KEY) == {"videoCodec": "h264", "videoBitrate": "2000", "frameRate": "25",
                                         "container": "mov", "muteAudio": False, "audioCodec": "aac",
                                         "audioBitrate": "192"}
    # The resolution's home is the dialog: it takes the value and stores it.
    assert controls(app, "exportResSelect") == ["540p"]
    assert stored(app, EXPORT_KEY)["resolution"] == "540p"
    assert app.text("encodingSavedNote") == "Applied"
    assert app.js("return document.getElementById('encodingSavedNote').classList.contains('active')")

    # Row states: mute greys both audio rows, ALAC the bitrate.
    for mute, codec, states in [(True, "aac", (True, True)), (False, "alac", (False, True)), (False, "aac", (False, False))]:
        if controls(app, "chkEncMuteAudio")[0] != mute:
            app.click("chkEncMuteAudio")
        if not disabled(app, "encAudioCodec"):
            choose(app, "encAudioCodec", codec)
        assert (greyed(app, "encAudioCodecRow"), greyed(app, "encAudioBitrateRow")) == states, (mute, codec)
        assert (disabled(app, "encAudioCodec"), disabled(app, "encAudioBitrate")) == states, (mute, codec)
    app.screenshot("prefs-encoding-applied")

    app.click("btnEncodingReset")
    assert app.js("return HomilEditor.encodingPayloadFields()") == ENCODING_DEFAULT_FIELDS
    assert stored(app, ENCODING_KEY)["videoBitrate"] == "auto"
    assert controls(app, "encResolution", "encVideoBitrate", "encFrameRate", "encContainer", "exportResSelect") \
        == ["source", "auto", "original", "mp4", "source"]
    assert app.text("encodingSavedNote") == "Defaults restored"


def test_high_quality_while_mobile_sets_only_the_bitrate(app):
    fresh(app, **{EXPORT_KEY: json.dumps({"format": "mobile", "resolution": "720p"})})
    app.open_screen("navItemEncoding")
    assert greyed(app, "encResolutionRow") and disabled(app, "encResolution")
    app.click("presetHigh")
    assert controls(app, "encResolution", "encVideoBitrate") == ["720p", "8000"]
    assert preset_states(app) == []
    app.click("btnEncodingApply")
    # A 9:16 render has one size: the dialog's resolution is left alone.
    assert controls(app, "exportResSelect") == ["720p"]
    assert app.js("return HomilEditor.encodingPayloadFields().videoBitrateKbps") == 8000
    # Back to widescreen: the row applies again and a card matching both rows is active.
    app.click("btnPreviewAspect")
    assert not greyed(app, "encResolutionRow")
    choose(app, "encResolution", "1080p")
    assert preset_states(app) == ["presetHigh"]


# ---- A store that throws ----

def test_throwing_store_never_stops_the_page(app):
    fresh(app, **{SETTINGS_KEY: json.dumps({"stepSmall": 9})})
    # The real page, started in a frame whose local storage throws on every read and write.
    result = app.js_async("""
      const html = await (await fetch('index.html')).text();
      const frame = document.createElement('iframe');
      frame.id = 'throwingFrame';
      frame.style.cssText = 'position:fixed;inset:0;width:1200px;height:800px;z-index:999;border:0';
      document.body.appendChild(frame);
      const w = frame.contentWindow;
      w.Storage.prototype.getItem = function () { throw new Error('store unavailable'); };
      w.Storage.prototype.setItem = function () { throw new Error('store unavailable'); };
      const d = frame.contentDocument;
      d.open();
      d.write(html.replace('<head>', '<head><base href="' + location.href + '">'));
      d.close();
      for (const until = performance.now() + 60000; d.documentElement.dataset.editorReady !== 'true'
           && performance.now() < until;)
        await new Promise((r) => setTimeout(r, 25));
      return d.documentElement.dataset.editorReady === 'true';
    """)
    assert result is True
    app.driver.switch_to.frame(app.el("throwingFrame"))
    try:
        # Reads kept the defaults.
        assert controls(app, "setStepSmall", "exportFormatSelect", "chkNormAudio") == ["1", "widescreen", True]
        while app.visible("btnNavBack"):
            app.click("btnNavBack")
        app.click("navItemSettings")
        type_into(app, "setStepSmall", "4")
        # A dropped write still shows the note and the value holds for the session.
        assert app.js("return document.getElementById('settingsSavedNote').classList.contains('active')")
        assert app.js("return HomilEditor.settings().stepSmall") == 4
        app.click("btnNavBack")
        app.click("navItemEncoding")
        app.click("presetStandard")
        app.click("btnEncodingApply")
        assert app.text("encodingSavedNote") == "Applied"
        assert app.js("return HomilEditor.encodingPayloadFields().videoBitrateKbps") == 4000
        choose(app, "exportFormatSelect", "widescreen")
    finally:
        app.driver.switch_to.default_content()
    app.js("document.getElementById('throwingFrame').remove()")
    # The window's own store was never touched by the frame.
    assert stored(app, SETTINGS_KEY) == {"stepSmall": 9}


# ---- Screenshots ----

@pytest.mark.parametrize("size", [(1440, 900), (1100, 700)])
def test_screens_look_right(app, size):
    w, h = size
    fresh(app)
    app.resize(w, h)
    try:
        for scheme in ("dark", "light"):
            app.reload(local_storage={"homilux.theme": scheme})
            for nav, name in [("navItemSettings", "settings"), ("navItemEncoding", "encoding")]:
                app.open_screen(nav)
                app.screenshot(f"prefs-{name}-{scheme}-{w}x{h}")
                # Nothing of the screen sticks out sideways.
                assert app.js("const c = document.querySelector('.sidebar-content');"
                              " return c.scrollWidth <= c.clientWidth")
                app.js("document.querySelector('.sidebar-content').scrollTop = 10000")
                app.screenshot(f"prefs-{name}-{scheme}-{w}x{h}-end")
    finally:
        app.resize(1440, 900)
        app.reload(local_storage={"homilux.theme": None})


def test_preview_shape_follows_the_loaded_video(app):
    fresh(app)
    video = make_video("prefs-640x360.mp4", seconds=3, size="640x360")
    app.load_video(video)
    app.wait_for("return HomilEditor.exportDims().width === 640")
    # The canvas covers the video's box and is fitted the same way, so its drawing lies exactly
    # over the picture; its backing has the export's proportions.
    shape = ("const c = document.getElementById('overlayCanvas'); const v = document.getElementById('mainVideo');"
             "const r = c.getBoundingClientRect(); const s = v.getBoundingClientRect();"
             "return [c.width, c.height, getComputedStyle(c).objectFit, Math.round(s.width / s.height * 100),"
             " [r.left, r.top, r.width, r.height].every((x, i) => Math.abs(x - [s.left, s.top, s.width, s.height][i]) < 1)];")
    w, h, fit, box_ratio, same_box = app.js(shape)
    assert (w, h, fit, same_box) == (640, 360, "contain", True)
    app.click("btnPreviewAspect")
    assert app.js("return HomilEditor.exportDims()") == {"width": 1080, "height": 1920}
    w, h, fit, box_ratio, same_box = app.js(shape)
    assert (w, h, box_ratio, same_box) == (1080, 1920, 56, True)
    app.screenshot("prefs-mobile-video")
    app.click("btnPreviewAspect")
    assert app.js("return [document.getElementById('overlayCanvas').width, document.getElementById('overlayCanvas').height]") \
        == [640, 360]
