"""Project files from the page: the suggested name, saving and reopening an edit through the real
dialogs (answered by a script), and the files an open refuses."""

import json

import pytest

from conftest import make_audio, make_video

DOC_KEYS = ["format", "version", "title", "source", "segments", "overlays", "theme", "overlayStyle",
            "overlaysEnabled", "logo", "exportSettings", "captions", "thumbnail", "audio", "clips"]


def edit_state(app):
    return app.js("""return {
      segments: HomilEditor.segments(),
      overlays: HomilEditor.overlays(),
      path: HomilEditor.videoState().path,
      title: document.getElementById('projectTitleInput').value,
    }""")


def set_text(app, element_id, value, event="input"):
    app.js("const e = document.getElementById(arguments[0]); e.value = arguments[1];"
           "e.dispatchEvent(new Event(arguments[2], {bubbles: true}));", element_id, value, event)


@pytest.fixture(scope="module")
def sermon():
    return make_video("project-sermon.mp4", seconds=30, size="320x180")


NAME_CASES = [
    ("Sunday_Sermon_Master_Edit.mp4", "Sunday_Sermon_Master_Edit"),
    ("", "Sermon"),
    ("Easter.Sunday.mov", "Easter.Sunday"),
    ("Good Friday", "Good Friday"),
    ("Notes.", "Notes."),
    # Only a media or project extension is taken off; other dots belong to the name.
    ("John 3.16", "John 3.16"),
    ("Rev. Smith on Grace", "Rev. Smith on Grace"),
    ("Week 12.HOMILUX", "Week 12"),
]


QUESTION = "Your cuts, overlays and branding have not been saved."


def project_doc(source, **fields):
    doc = {"format": "homilux-project", "version": 1, "source": {"path": str(source)}}
    doc.update(fields)
    return doc


def ensure_loaded(app, path):
    """Loads the video unless it is the one open (a second load of it would land later and
    reset the timeline under the test); answers left by an earlier test are dropped."""
    app.home.drop_answers()
    if app.js("return HomilEditor.videoState().path") != str(path):
        app.load_video(path)


def save_project(app, home, name):
    """Saves the edit through the save dialog and waits until the page has the save's answer,
    which leaves nothing unsaved. (An edit with nothing unsaved reads so before the save starts:
    that is no sign that the dialog has taken its answer.)"""
    app.track_calls()
    home.answer_dialogs(str(home.root / name))
    app.press_control("btnSaveProject")
    app.wait_answered()
    assert not app.js("return HomilEditor.isDirty()")


def write_project(home, name, doc):
    path = home.root / name
    path.write_text(json.dumps(doc, indent=2))
    return path


def test_suggested_names(app):
    for title, expected in NAME_CASES:
        assert app.js("return HomilEditor.suggestedProjectName(arguments[0])", title) == expected, title


def test_save_needs_a_video(app):
    app.watch_dialogs()
    app.click("btnSaveProject")
    assert [a[1] for a in app.alerts()] == ["Load a sermon video before saving a project."]


def test_save_and_reopen(app, home, sermon):
    app.load_video(sermon)
    app.js("HomilEditor.deleteSourceRange(5, 8); HomilEditor.deleteSourceRange(15, 20)")
    app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world.', 2, 6)")
    app.js("HomilEditor.addOverlay('Psalm 23:1', 'NIV', 'The Lord is my shepherd.', 21, 25)")
    set_text(app, "logoTextInput", "Grace Church")
    app.press_control("btnToggleLogo")
    music = make_audio("project-music.mp3", seconds=8)
    home.answer_dialogs(str(music))
    app.press_control("btnSelectMusic")
    app.wait_for("return !!HomilEditor.audioState().music")
    set_text(app, "videoVolumeSlider", "140")
    app.js("document.getElementById('exportFilenameInput').value = 'Week 12'")
    set_text(app, "projectTitleInput", "Week_12.final.mp4")
    saved = edit_state(app)
    assert len(saved["segments"]) == 5 and app.js("return HomilEditor.isDirty()")

    # A dismissed dialog saves nothing and leaves the work unsaved.
    target = home.root / "Week 12.homilux"
    app.watch_dialogs()
    app.track_calls()
    home.answer_dialogs(None)
    app.click("btnSaveProject")
    app.wait_answered()
    assert not target.exists() and app.js("return HomilEditor.isDirty()")

    home.answer_dialogs(str(target))
    app.click("btnSaveProject")
    app.wait_for("return document.getElementById('fileStatusBadge').textContent === 'Project saved — Week 12.homilux'")
    assert app.js("return document.getElementById('fileStatusBadge').classList.contains('active')")
    assert not app.js("return HomilEditor.isDirty()")
    text = target.read_text()
    assert text.startswith('{\n  "format": "homilux-project",\n  "version": 1,\n  "title": "Week_12.final.mp4",')
    doc = json.loads(text, object_pairs_hook=lambda pairs: dict(pairs))
    assert list(doc.keys()) == DOC_KEYS
    assert doc["source"]["path"] == str(sermon)
    assert doc["segments"] == saved["segments"]
    assert [list(o.keys()) for o in doc["overlays"]] == [["reference", "translation", "text", "theme", "startTime", "endTime"]] * 2
    assert list(doc["logo"].keys()) == ["enabled", "text", "position", "timing", "startTime", "endTime", "image"]
    assert doc["logo"]["enabled"] is True and doc["logo"]["text"] == "Grace Church"
    assert doc["exportSettings"]["filename"] == "Week 12"
    assert doc["audio"]["videoVolume"] == 140 and doc["audio"]["music"]["path"] == str(music)
    assert doc["clips"] == []

    # Another edit on top, then the project back.
    app.click("btnResetCuts")
    for _ in range(2):
        app.js("document.querySelector('#activeOverlaysList .overlay-delete').click()")
    app.press_control("btnRemoveMusic")
    app.press_control("btnToggleLogo")
    set_text(app, "logoTextInput", "")
    set_text(app, "videoVolumeSlider", "100")
    home.answer_dialogs(str(target))
    app.click("btnOpenProject")
    app.wait_for("return HomilEditor.segments().length === 5", timeout=30)
    reopened = edit_state(app)
    assert reopened["segments"] == saved["segments"]
    assert [{k: o[k] for k in o if k != "id"} for o in reopened["overlays"]] == \
        [{k: o[k] for k in o if k != "id"} for o in saved["overlays"]]
    old_ids = {o["id"] for o in saved["overlays"]}
    assert all(o["id"].startswith(f"ov_{i}_") and o["id"] not in old_ids for i, o in enumerate(reopened["overlays"]))
    assert app.js("return HomilEditor.undoDepth()") == 0 and not app.js("return HomilEditor.isDirty()")
    assert app.js("return HomilEditor.logoState().enabled") is True
    assert app.js("return document.getElementById('logoTextInput').value") == "Grace Church"
    assert app.js("return HomilEditor.audioState().music.sourcePath") == str(music)
    assert app.js("return HomilEditor.audioState().videoVolume") == 140
    assert app.js("return document.getElementById('videoVolumeValue').textContent") == "140%"
    assert app.js("return document.getElementById('exportFilenameInput').value") == "Week 12"
    # Undo has nothing left to take back.
    app.js("document.getElementById('btnTheme').focus()")
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()
    assert app.js("return HomilEditor.segments()") == saved["segments"]
    # The open over the unsaved edit asked first (and was answered yes).
    assert app.alerts() == [["confirm", QUESTION]]


REFUSALS = [
    ("not-json.homilux", "{ this is not JSON", "That file is not a Homilux project."),
    ("other.homilux", json.dumps({"format": "other-editor", "source": {"path": "/x.mp4"}}),
     "That file is not a Homilux project."),
    ("spaced.homilux", json.dumps({"format": "homilux-project ", "source": {"path": "/x.mp4"}}),
     "That file is not a Homilux project."),
    ("list.homilux", "[1, 2]", "That file is not a Homilux project."),
    ("nosource.homilux", json.dumps({"format": "homilux-project", "version": 1, "source": {"path": ""}}),
     "This project does not name a source video."),
    ("moved.homilux", json.dumps({"format": "homilux-project", "source": {"path": "/nowhere/moved sermon.mp4"}}),
     "The video this project points at could not be opened:\n\n/nowhere/moved sermon.mp4\n\n"
     "Load the video with Open Video, then reopen the project."),
    # Files long enough to be parsed away from the page are refused alike.
    ("long-not-json.homilux", "{" + " " * 1_200_000 + "this is not JSON", "That file is not a Homilux project."),
    ("long-other.homilux", json.dumps({"format": "other-editor", "title": "x" * 1_200_000, "source": {"path": "/x.mp4"}}),
     "That file is not a Homilux project."),
    ("long-nosource.homilux", json.dumps({"format": "homilux-project", "title": "x" * 1_200_000, "source": {}}),
     "This project does not name a source video."),
]


def test_open_refusals_keep_the_edit(app, home, sermon):
    if not app.js("return HomilEditor.videoState().path"):
        app.load_video(sermon)
    app.js("HomilEditor.deleteSourceRange(1, 2)")
    before = edit_state(app)
    dirty = app.js("return HomilEditor.isDirty()")
    app.watch_dialogs()
    app.track_calls()
    home.answer_dialogs(None)
    app.click("btnOpenProject")
    app.wait_answered()
    # Over unsaved work the open asks first (answered yes here), then a dismissed dialog says nothing.
    assert app.alerts() == [["confirm", QUESTION]]
    for name, contents, message in REFUSALS:
        path = home.root / name
        path.write_text(contents)
        home.answer_dialogs(str(path))
        app.click("btnOpenProject")
        assert app.wait_for("const d = window.__dialogs.filter(x => x[0] === 'alert');"
                            "return d.length ? d[d.length - 1][1] : null") == message, name
        app.js("window.__dialogs.length = 0")
        assert edit_state(app) == before, name
    assert app.js("return HomilEditor.isDirty()") == dirty


def test_open_over_unsaved_work_asks_first(app, home, sermon):
    other = make_video("project-other.mp4", seconds=6, size="320x180")
    segments = [{"id": "a", "start": 0, "end": 2, "isDeleted": False}, {"id": "b", "start": 2, "end": 6, "isDeleted": True}]
    project = write_project(home, "asked.homilux", project_doc(other, title="Asked", segments=segments))
    ensure_loaded(app, sermon)
    # The page's own confirm: the app asks natively whether to discard the work.
    app.watch_dialogs(native_confirm=True)
    app.js("HomilEditor.deleteSourceRange(1, 2)")
    before = edit_state(app)
    # "Keep Editing": the file dialog is never shown and the edit and its unsaved mark stay.
    app.track_calls()
    for control, answer in (("btnOpenProject", project), ("importFileLabel", other)):
        home.answer_dialogs(False, str(answer))
        app.press_control(control)
        app.wait_answered(leave=1)
        assert home.pending_answers() == [str(answer)], control
        home.drop_answers()
        assert edit_state(app) == before and app.js("return HomilEditor.isDirty()"), control
    # "Discard": the project opens in place of the edit.
    home.answer_dialogs(True, str(project))
    app.press_control("btnOpenProject")
    app.wait_for("return HomilEditor.segments().length === 2 && HomilEditor.videoState().path === %s"
                 % json.dumps(str(other)), timeout=30)
    assert app.js("return document.getElementById('projectTitleInput').value") == "Asked"
    assert not app.js("return HomilEditor.isDirty()") and home.pending_answers() == []
    # Unsaved again, then Open Video with "Discard".
    app.js("HomilEditor.deleteSourceRange(0, 1)")
    home.answer_dialogs(True, str(sermon))
    app.press_control("importFileLabel")
    app.wait_for("return HomilEditor.videoState().path === %s" % json.dumps(str(sermon)), timeout=30)
    # With nothing unsaved nothing is asked.
    save_project(app, home, "asked-saved.homilux")
    home.answer_dialogs(str(other))
    app.press_control("importFileLabel")
    app.wait_for("return HomilEditor.videoState().path === %s" % json.dumps(str(other)), timeout=30)
    assert app.alerts() == [] and home.pending_answers() == []


def test_failed_open_drops_the_parked_project(app, home, sermon):
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    save_project(app, home, "before-stale.homilux")
    title = app.js("return document.getElementById('projectTitleInput').value")
    broken = home.root / "broken sermon.mp4"
    broken.write_bytes(b"this is no video " * 4096)
    stale = project_doc(broken, title="Stale Week",
                        segments=[{"id": "s1", "start": 0, "end": 90, "isDeleted": False},
                                  {"id": "s2", "start": 90, "end": 180, "isDeleted": True}],
                        overlays=[{"reference": "John 1:1", "translation": "KJV", "text": "In the beginning",
                                   "theme": "frosted-lower-third", "startTime": 100, "endTime": 110}])
    home.answer_dialogs(str(write_project(home, "stale.homilux", stale)))
    app.click("btnOpenProject")
    message = app.last_alert("alert")
    assert message.startswith('"broken sermon.mp4" could not be played.'), message
    # The user's own video afterwards opens as itself: nothing of the stale project.
    app.load_video(sermon)
    state = edit_state(app)
    assert [(s["start"], s["isDeleted"]) for s in state["segments"]] == [(0, False)]
    assert state["segments"][0]["end"] == pytest.approx(30, abs=0.1)
    assert all(o["reference"] != "John 1:1" for o in state["overlays"])
    assert state["title"] == title and not app.js("return HomilEditor.isDirty()")


def test_a_moved_video_is_relinked_by_its_file_name_and_length(app, home, sermon):
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    moved = f"/nowhere/old place/{sermon.name}"
    segments = [{"id": "k1", "start": 0, "end": 10, "isDeleted": False},
                {"id": "k2", "start": 10, "end": 20, "isDeleted": True},
                {"id": "k3", "start": 20, "end": 30, "isDeleted": False}]
    # Another recording of the same name (a longer one, or one whose length the project does not
    # know) is refused, naming both files; the open edit stays as it is.
    before = edit_state(app)
    for length in [60, 31.5, None]:
        other = project_doc(moved, title="Another Week", segments=segments)
        if length is not None:
            other["source"]["duration"] = length
        home.answer_dialogs(str(write_project(home, "relink-longer.homilux", other)))
        app.js("window.__dialogs.length = 0")
        app.click("btnOpenProject")
        message = app.last_alert("alert")
        assert message == (f"The video this project points at could not be opened:\n\n{moved}\n\n"
                           "The open video has the same file name but not the same length, so it is another "
                           f"recording and the project was not applied to it:\n\n{sermon}\n\n"
                           "Load the video with Open Video, then reopen the project."), length
        assert edit_state(app) == before, length
    # Within a second of the stored length it is the same recording, moved.
    app.js("window.__dialogs.length = 0")
    doc = project_doc(moved, title="Relinked Week", segments=segments,
                      overlays=[{"reference": "Psalm 23:1", "translation": "KJV", "text": "The Lord is my shepherd",
                                 "theme": "frosted-lower-third", "startTime": 3, "endTime": 6}],
                      exportSettings={"filename": "Relinked Cut"})
    doc["source"]["duration"] = 30.6
    home.answer_dialogs(str(write_project(home, "relink.homilux", doc)))
    app.click("btnOpenProject")
    message = app.last_alert("alert")
    assert message == (f"The video this project points at could not be opened:\n\n{moved}\n\n"
                       f"The open video has the same file name, so the project was applied to it:\n\n{sermon}\n\n"
                       "Save the project to keep the new place.")
    state = edit_state(app)
    assert state["segments"] == segments and state["path"] == str(sermon)
    assert [o["reference"] for o in state["overlays"]] == ["Psalm 23:1"]
    assert state["title"] == "Relinked Week"
    assert app.js("return document.getElementById('exportFilenameInput').value") == "Relinked Cut"
    # The new place is not on disk yet: the edit is unsaved, and a save writes it.
    assert app.js("return HomilEditor.isDirty()")
    assert app.js("return HomilEditor.serialiseProject().source.path") == str(sermon)
    # Another file name still refuses, with the advice.
    doc["source"]["path"] = "/nowhere/old place/another sermon.mp4"
    home.answer_dialogs(str(write_project(home, "relink-other.homilux", doc)))
    app.js("window.__dialogs.length = 0")
    app.click("btnOpenProject")
    message = app.last_alert("alert")
    assert message.endswith("Load the video with Open Video, then reopen the project.")


def undo(app):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    app.js("document.activeElement && document.activeElement.blur()")
    ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("z").key_up(Keys.CONTROL).perform()


def test_undo_takes_back_music_and_level_changes(app, home, sermon):
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    if app.js("return !!HomilEditor.audioState().music"):
        app.press_control("btnRemoveMusic")
    level = app.js("return HomilEditor.audioState().musicVolume")
    music = make_audio("undo-music.mp3", seconds=5)
    home.answer_dialogs(str(music))
    app.press_control("btnSelectMusic")
    app.wait_for("return !!HomilEditor.audioState().music")
    # One slider's travel is one step.
    for value in ["150", "160", "170"]:
        set_text(app, "musicVolumeSlider", value)
    set_text(app, "musicVolumeSlider", "170", event="change")
    app.press_control("btnRemoveMusic")
    assert app.js("return HomilEditor.audioState().music") is None

    undo(app)
    app.wait_for("return !!HomilEditor.audioState().music", timeout=10)
    assert app.js("return HomilEditor.audioState().music.sourcePath") == str(music)
    assert app.text("musicStatus") == "✓ undo-music.mp3"
    assert app.js("return document.getElementById('btnRemoveMusic').hidden") is False
    assert app.js("return HomilEditor.audioState().musicVolume") == 170
    undo(app)
    app.wait_for(f"return HomilEditor.audioState().musicVolume === {level}", timeout=10)
    assert app.js("return document.getElementById('musicVolumeSlider').value") == str(level)
    assert app.text("musicVolumeValue") == f"{level}%"
    assert app.js("return HomilEditor.audioState().music.sourcePath") == str(music)
    undo(app)
    app.wait_for("return HomilEditor.audioState().music === null", timeout=10)
    assert app.text("musicStatus") == "No background music added."


def test_wrong_typed_values_are_refused_or_defaulted(app, home, sermon):
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    volume = app.js("return HomilEditor.audioState().videoVolume")
    doc = project_doc(
        sermon,
        segments=[{"id": "a", "start": "0", "end": 10}, {"id": "b", "start": 0, "end": 12, "isDeleted": "yes"}],
        overlays=[{"reference": "John 3:16", "startTime": "2", "endTime": 5},
                  {"reference": 7, "translation": "KJV", "text": "x", "startTime": 1, "endTime": 4}],
        overlayStyle={"scale": "big", "animation": 3, "shadow": "deep"},
        audio={"videoVolume": "80", "music": {"filename": "no path.mp3"}},
        clips=[{"filename": "nothing"}, {"path": "/c/a.mp4", "filename": "a.mp4", "duration": "12"}],
    )
    path = write_project(home, "typed.homilux", doc)
    home.answer_dialogs(str(path))
    app.click("btnOpenProject")
    app.wait_for("const s = HomilEditor.segments(); return s.length === 1 && s[0].id === 'b'", timeout=30)
    assert app.js("return HomilEditor.segments()") == [{"id": "b", "start": 0, "end": 12, "isDeleted": False}]
    overlays = app.js("return HomilEditor.overlays()")
    assert [(o["reference"], o["startTime"], o["endTime"]) for o in overlays] == [("", 1, 4)]
    assert overlays[0]["id"].startswith("ov_1_")
    assert app.js("return HomilEditor.overlayStyle()") == app.js("return HomilEditor.overlayStyleDefaults()")
    audio = app.js("return HomilEditor.audioState()")
    assert audio["videoVolume"] == volume and audio["music"] is None
    assert [(c["sourcePath"], c["duration"]) for c in audio["clips"]] == [("/c/a.mp4", None)]
    assert not app.js("return HomilEditor.isDirty()") and app.js("return HomilEditor.undoDepth()") == 0


def test_a_long_project_opens_with_every_segment_read(app, home, sermon):
    # 20,000 clips (a file of more than a megabyte, parsed away from the page), with elements
    # that are refused or read with defaults among them.
    step = 30 / 20000
    segments = [{"id": f"seg_{k}", "start": round(k * step, 6), "end": round((k + 1) * step, 6), "isDeleted": k % 3 == 1}
                for k in range(20000)]
    segments[5] = None
    segments[6] = {"id": 12, "start": segments[6]["start"], "end": segments[6]["end"], "isDeleted": "yes"}
    segments[7] = {"id": "", "start": str(segments[7]["start"]), "end": segments[7]["end"]}
    segments[8] = {"id": "grâce 😀", "start": segments[8]["start"], "end": segments[8]["end"], "isDeleted": True}
    path = write_project(home, "long.homilux", project_doc(sermon, title="Long", segments=segments))
    assert path.stat().st_size > 1_000_000
    want = []
    for i, s in enumerate(segments):
        if not isinstance(s, dict) or not all(isinstance(s.get(k), (int, float)) and not isinstance(s.get(k), bool)
                                              for k in ("start", "end")):
            continue
        want.append({"id": s["id"] if isinstance(s.get("id"), str) and s["id"] else f"seg_{i + 1}",
                     "start": s["start"], "end": s["end"], "isDeleted": s.get("isDeleted") is True})
    # The workers the page starts, counted.
    app.js("if (!window.__PageWorker) { window.__PageWorker = Worker; window.__workers = 0;"
           "  window.Worker = function (...a) { window.__workers += 1; return new window.__PageWorker(...a); }; }")
    app.watch_dialogs()
    home.answer_dialogs(str(path))
    app.click("btnOpenProject")
    app.wait_for("return document.getElementById('projectTitleInput').value === 'Long'", timeout=120)
    assert app.js("return window.__workers") == 1
    assert app.js("return HomilEditor.segments()") == want
    assert app.js("return HomilEditor.selectedSegmentId()") == "seg_0"
    assert app.js("return HomilEditor.undoDepth()") == 0 and not app.js("return HomilEditor.isDirty()")
    app.click("btnResetCuts")


def test_badge_follows_the_unsaved_mark(app, home, sermon):
    """"Project saved" lasts while the work is as saved: an edit or a failed save gives the badge
    back to the video's status; a typed path that is refused leaves it naming the open video."""
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    badge = "return document.getElementById('fileStatusBadge').textContent"
    status = f"{sermon.name} (Proxy Ready)"
    app.wait_for(badge + " === arguments[0]".replace("arguments[0]", json.dumps(status)))
    shots = []
    for width, height in ((1440, 900), (1100, 700)):
        app.resize(width, height)
        for scheme in ("dark", "light"):
            if app.js("return document.documentElement.getAttribute('data-theme') || 'dark'") != scheme:
                app.click("btnTheme")
            save_project(app, home, "badge.homilux")
            assert app.js(badge) == "Project saved — badge.homilux"
            shots.append(app.screenshot(f"project-saved-{width}-{scheme}"))
            app.js("HomilEditor.deleteSourceRange(1, 2)")
            assert app.js(badge) == status and app.js("return HomilEditor.isDirty()")
            # Saved again, then a save whose dialog fails.
            save_project(app, home, "badge.homilux")
            home.answer_dialogs({"error": "the disk is full"})
            app.press_control("btnSaveProject")
            app.wait_for("return (window.__dialogs || []).length > 0")
            assert app.alerts()[-1][1].startswith("Could not save the project: ")
            assert app.js(badge) == status
            app.watch_dialogs()
            # A typed path that is refused: the open video stays, and the badge says so.
            app.js("document.getElementById('localPathInput').value = '/no/such/sermon.mp4'")
            app.click("btnLoadPath")
            app.wait_for("return (window.__dialogs || []).length > 0")
            assert app.js(badge) == status
            assert app.js("return HomilEditor.videoState().path") == str(sermon)
            shots.append(app.screenshot(f"project-refused-path-{width}-{scheme}"))
            app.watch_dialogs()
    app.click("btnTheme")
    app.resize(1440, 900)


# ---- every field the file holds marks the work unsaved ----

# Fields that no change of the edit makes: the file's own mark and number, and the video the edit
# belongs to (another video is another edit, opened with its own question over unsaved work).
NOT_CHANGED_BY_AN_EDIT = {("format",), ("version",), ("source",)}

# Changes a control of the page as the user would and raises the events a browser raises for it:
# a menu takes its next offered choice, a box its next state, a slider its other end, a colour
# another colour, a text box the text given (or its own text with " 2" after it). A disabled
# control is no control a user can change.
CHANGE_CONTROL_JS = """
const e = document.getElementById(arguments[0]);
if (e.disabled) return 'disabled';
if (e.type === 'checkbox') { e.click(); return 'ok'; }
if (e.tagName === 'SELECT') e.value = [...e.options].find(o => !o.disabled && o.value !== e.value).value;
else if (e.type === 'range') e.value = String(Number(e.value) === Number(e.max) ? Number(e.min) : Number(e.max));
else if (e.type === 'color') e.value = e.value.toLowerCase() === '#123456' ? '#654321' : '#123456';
else e.value = arguments[1] !== null ? arguments[1] : e.value + ' 2';
e.dispatchEvent(new Event('input', {bubbles: true}));
e.dispatchEvent(new Event('change', {bubbles: true}));
return 'ok';
"""


def change(element_id, text=None):
    def run(app, home):
        assert app.js(CHANGE_CONTROL_JS, element_id, text) == "ok", f"{element_id} is disabled"
    return run


def press(element_id):
    return lambda app, home: app.press_control(element_id)


def split_at_playhead(app, home):
    app.seek(4.0)
    app.press_control("btnSplit")


def add_scripture(app, home):
    app.js("document.getElementById('scriptureRefInput').value = 'John 1:1';"
           "document.getElementById('scriptureTextInput').value = 'In the beginning was the Word.';")
    app.press_control("btnAddOverlay")


def another_theme(app, home):
    app.js("[...document.querySelectorAll('#themeCards [data-theme]')]"
           ".find(c => c.dataset.theme !== HomilEditor.serialiseProject().theme).click()")


def logo_picture(app, home):
    import subprocess
    picture = home.root / "walk-logo.png"
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x2E86C1:s=64x64:d=1",
                    "-frames:v", "1", str(picture)], check=True)
    app.open_screen("navItemLogo")
    app.el("logoFileInput").send_keys(str(picture))


def picked_file(button, *paths):
    """Chooses through the button's file dialog the first of `paths` that the document does not
    name yet."""
    def run(app, home):
        doc = json.dumps(app.js("return HomilEditor.serialiseProject()"))
        path = next(p for p in paths if json.dumps(str(p())) not in doc)
        home.answer_dialogs(str(path()))
        app.press_control(button)
    return run


def walk_music(n):
    return lambda: make_audio(f"project-walk-{n}.mp3", seconds=8, tone=500 + 100 * n)


def walk_clip():
    return make_video("project-walk-clip.mp4", seconds=3, size="320x180")


MUSIC = picked_file("btnSelectMusic", walk_music(1), walk_music(2))

# How each field of the document is changed in the page, by the path of its keys (a list is one
# field). The walk below takes its fields from the document the page saves, so a field the file
# gains later and this table lacks fails it.
CHANGES = {
    ("title",): change("projectTitleInput", "Week 13 — Grace"),
    ("segments",): split_at_playhead,
    ("overlays",): add_scripture,
    ("theme",): another_theme,
    ("overlayStyle", "accent"): change("overlayAccentInput"),
    ("overlayStyle", "text"): change("overlayTextOverrideCheck"),
    ("overlayStyle", "font"): change("overlayFontSelect"),
    ("overlayStyle", "scale"): change("overlaySizeSlider"),
    ("overlayStyle", "animation"): change("overlayAnimSelect"),
    ("overlaysEnabled",): press("btnToggleOverlay"),
    ("logo", "enabled"): press("btnToggleLogo"),
    ("logo", "text"): change("logoTextInput", "Grace Chapel"),
    ("logo", "position"): change("logoPositionSelect"),
    # The custom range: the texts below are its times.
    ("logo", "timing"): change("logoTimingSelect"),
    ("logo", "startTime"): change("logoStartInput", "00:02.00"),
    ("logo", "endTime"): change("logoEndInput", "00:06.00"),
    ("logo", "image"): logo_picture,
    ("exportSettings", "filename"): change("exportFilenameInput"),
    # Before the format: a 9:16 render has one size.
    ("exportSettings", "resolution"): change("exportResSelect"),
    ("exportSettings", "normalizeAudio"): change("chkNormAudio"),
    ("exportSettings", "format"): change("exportFormatSelect"),
    # After the format: the camera movement applies to 9:16 only.
    ("exportSettings", "mobileFraming"): change("mobileFramingSelect"),
    ("captions", "enabled"): press("btnToggleCaptions"),
    ("captions", "yield"): change("captionYieldSelect"),
    ("thumbnail", "title"): change("thumbTitleInput", "Loved Beyond Measure"),
    ("thumbnail", "subtitle"): change("thumbSubtitleInput", "John 3:16"),
    ("thumbnail", "align"): change("thumbAlignSelect"),
    ("audio", "videoVolume"): change("videoVolumeSlider"),
    ("audio", "musicVolume"): change("musicVolumeSlider"),
    ("audio", "music"): MUSIC,
    ("audio", "music", "path"): MUSIC,
    ("audio", "music", "filename"): MUSIC,
    ("audio", "music", "startTime"): change("musicStartInput", "00:01.00"),
    ("audio", "music", "endTime"): change("musicEndInput", "00:05.00"),
    ("clips",): picked_file("btnAddClip", walk_clip),
}


def fields(doc, path=()):
    """The paths of a document's fields, in its order: every value that is not an object (a list
    is one field; so is an object that is null)."""
    if isinstance(doc, dict):
        for key, value in doc.items():
            yield from fields(value, path + (key,))
    else:
        yield path


def value_at(doc, path):
    for key in path:
        doc = doc[key]
    return doc


def test_every_field_of_the_file_marks_the_work_unsaved(app, home, sermon):
    ensure_loaded(app, sermon)
    app.watch_dialogs()
    # A transcript, so that captions can be switched on.
    transcript = {"sourcePath": str(sermon), "engine": "local:tiny.en", "duration": 30.0,
                  "words": [{"text": t, "start": s, "end": s + 0.4} for t, s in (("Grace", 1.0), ("and", 1.5), ("peace", 2.0))]}
    app.js_async("await HomilBackend.saveTranscript(args[0]);", transcript)
    app.js("window.__before = HomilEditor.transcriptPanel().transcript(); HomilEditor.transcriptPanel().videoChanged()")
    app.wait_for("const t = HomilEditor.transcriptPanel().transcript(); return !!t && t !== window.__before")
    assert app.js("return HomilEditor.transcriptPanel().hasCaptions()")
    # What the page tells the close guard.
    app.js("""window.__unsaved = [];
      if (!HomilBackend.__unsavedWatched) {
        const real = HomilBackend.setUnsavedChanges;
        HomilBackend.setUnsavedChanges = function (dirty) { window.__unsaved.push(dirty); return real.call(this, dirty); };
        HomilBackend.__unsavedWatched = true;
      }""")
    badge = "document.getElementById('fileStatusBadge').textContent"
    walked = []
    for step in range(1, 100):
        name = f"walk-{step}.homilux"
        save_project(app, home, name)
        app.wait_for(f"return {badge} === {json.dumps('Project saved — ' + name)}")
        saved = json.loads((home.root / name).read_text())
        left = [p for p in fields(saved) if p not in walked and p[:1] not in NOT_CHANGED_BY_AN_EDIT]
        if not left:
            break
        path = left[0]
        assert path in CHANGES, f"the test knows no way to change {'.'.join(path)} in the page"
        app.js("window.__unsaved = []")
        CHANGES[path](app, home)
        app.wait_for(lambda: value_at(app.js("return HomilEditor.serialiseProject()"), path) != value_at(saved, path),
                     message=f"{'.'.join(path)} did not change")
        app.wait_for(f"return !{badge}.startsWith('Project saved')",
                     message=lambda: f"after a change of {'.'.join(path)} the badge still reads {app.text('fileStatusBadge')!r}")
        assert app.js("return HomilEditor.isDirty() && window.__unsaved[window.__unsaved.length - 1] === true"), path
        # Closing asks: "Keep Editing", and the window stays.
        home.answer_dialogs(False)
        app.js("setTimeout(() => window.close(), 0)")
        home.wait_answers_taken()
        assert app.js("return HomilEditor.isDirty()"), path
        walked.append(path)
    assert set(walked) == set(CHANGES), set(CHANGES) - set(walked)
    assert [a for a in app.alerts() if a[0] == "alert"] == []
