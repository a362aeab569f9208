"""Project files from the page: the suggested name, saving and reopening an edit through the real
dialogs (answered by a script), and the files an open refuses."""

import json
import time

import pytest

from conftest import make_audio, make_video

DOC_KEYS = ["format", "version", "title", "source", "segments", "overlays", "theme", "overlayStyle",
            "overlaysEnabled", "logo", "exportSettings", "captions", "thumbnail", "audio", "clips"]


def press(app, control_id):
    app.js("document.getElementById(arguments[0]).click()", control_id)


def load_video(app, path):
    app.js("document.getElementById('localPathInput').value = arguments[0]", str(path))
    app.click("btnLoadPath")
    app.wait_for("return HomilEditor.videoState().path === %s && HomilEditor.videoState().duration > 0"
                 % json.dumps(str(path)), timeout=30)
    # The proxy's own badge text comes last; a save's badge must not race it.
    app.wait_for("return document.getElementById('fileStatusBadge').textContent.includes('(Proxy Ready)')",
                 timeout=60)


def wait_answered(app, home):
    """Waits until the queued dialog answers are used, and a moment for the page to take it."""
    deadline = time.monotonic() + 10
    while home.pending_answers() and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.3)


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
]


def test_suggested_names(app):
    for title, expected in NAME_CASES:
        assert app.js("return HomilEditor.suggestedProjectName(arguments[0])", title) == expected, title


def test_save_needs_a_video(app):
    app.watch_dialogs()
    app.click("btnSaveProject")
    assert [a[1] for a in app.alerts()] == ["Load a sermon video before saving a project."]


def test_save_and_reopen(app, home, sermon):
    load_video(app, sermon)
    app.js("HomilEditor.deleteSourceRange(5, 8); HomilEditor.deleteSourceRange(15, 20)")
    app.js("HomilEditor.addOverlay('John 3:16', 'KJV', 'For God so loved the world.', 2, 6)")
    app.js("HomilEditor.addOverlay('Psalm 23:1', 'NIV', 'The Lord is my shepherd.', 21, 25)")
    set_text(app, "logoTextInput", "Grace Church")
    press(app, "btnToggleLogo")
    music = make_audio("project-music.mp3", seconds=8)
    home.answer_dialogs(str(music))
    press(app, "btnSelectMusic")
    app.wait_for("return !!HomilEditor.audioState().music")
    set_text(app, "videoVolumeSlider", "140")
    app.js("document.getElementById('exportFilenameInput').value = 'Week 12'")
    set_text(app, "projectTitleInput", "Week_12.final.mp4")
    saved = edit_state(app)
    assert len(saved["segments"]) == 5 and app.js("return HomilEditor.isDirty()")

    # A dismissed dialog saves nothing and leaves the work unsaved.
    target = home.root / "Week 12.homilux"
    app.watch_dialogs()
    home.answer_dialogs(None)
    app.click("btnSaveProject")
    wait_answered(app, home)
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
    press(app, "btnRemoveMusic")
    press(app, "btnToggleLogo")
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
    assert app.alerts() == []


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
]


def test_open_refusals_keep_the_edit(app, home, sermon):
    if not app.js("return HomilEditor.videoState().path"):
        load_video(app, sermon)
    app.js("HomilEditor.deleteSourceRange(1, 2)")
    before = edit_state(app)
    dirty = app.js("return HomilEditor.isDirty()")
    app.watch_dialogs()
    home.answer_dialogs(None)
    app.click("btnOpenProject")
    wait_answered(app, home)
    assert app.alerts() == []
    for name, contents, message in REFUSALS:
        path = home.root / name
        path.write_text(contents)
        home.answer_dialogs(str(path))
        app.click("btnOpenProject")
        assert app.wait_for("const d = window.__dialogs; return d.length ? d[d.length - 1][1] : null") == message, name
        app.js("window.__dialogs.length = 0")
        assert edit_state(app) == before, name
    assert app.js("return HomilEditor.isDirty()") == dirty
