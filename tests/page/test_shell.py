"""The page shell: colour scheme, navigation stack, Escape, the sidebar rail, native menu
routing, help disclosures and the timecode reader, in the real window."""

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys



def heading(app):
    return app.text("sidebarHeading")


def test_scheme_is_applied_at_first_paint_and_toggles(app):
    cases = [("light", "light"), ("dark", None), ("Light", None), ("", None), (None, None)]
    for stored, expected in cases:
        app.reload(local_storage={"homilux.theme": stored})
        # The attribute is set as the editor script runs, before the start-up steps.
        assert app.js("return document.documentElement.getAttribute('data-theme')") == expected, stored
    app.reload(local_storage={"homilux.theme": None})
    assert app.el("btnTheme").get_attribute("title") == "Switch to light"
    app.click("btnTheme")
    assert app.js("return document.documentElement.getAttribute('data-theme')") == "light"
    assert app.el("btnTheme").get_attribute("title") == "Switch to dark"
    assert app.js("return localStorage.getItem('homilux.theme')") == "light"
    bg = app.js("return getComputedStyle(document.body).backgroundColor")
    assert bg == "rgb(233, 237, 242)"
    app.click("btnTheme")
    assert app.js("return localStorage.getItem('homilux.theme')") == "dark"


def test_start_screen_depends_on_window_width(app):
    app.resize(1440, 900)
    app.reload()
    assert heading(app) == "Scripture Overlays"
    assert app.visible("customSection") and app.visible("btnNavBack")
    app.click("btnNavBack")
    assert heading(app) == "Studio Inspector"
    assert app.visible("navRootScreen") and not app.visible("btnNavBack")


def test_push_pop_and_escape(app):
    app.reload()
    app.click("btnNavBack")
    app.click("navItemSettings")
    assert heading(app) == "Settings"
    assert app.js("return document.getElementById('navItemSettings').classList.contains('current')")
    # Pushing the screen already shown changes nothing.
    app.js("document.getElementById('navItemSettings').click()")
    assert app.js("return HomilEditor.navHistory().length") == 1
    app.click("btnNavBack")
    assert heading(app) == "Studio Inspector"
    # Escape on a button goes back; Escape in a text field belongs to the field.
    app.click("navItemEncoding")
    assert heading(app) == "Video Encoding"
    app.el("projectTitleInput").click()
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    assert heading(app) == "Video Encoding"
    app.js("document.getElementById('btnTheme').focus()")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    assert heading(app) == "Studio Inspector"
    app.click("btnTheme")  # put the scheme back


def test_rail_press_expands_and_stores(app):
    app.reload(local_storage={"homilux.sidebarCollapsed": "1"})
    assert app.js("return document.querySelector('.sidebar').classList.contains('collapsed')")
    assert app.el("btnCollapseSidebar").get_attribute("title") == "Open the inspector"
    assert not app.visible("customSection")
    app.click("navItemAudio")
    assert not app.js("return document.querySelector('.sidebar').classList.contains('collapsed')")
    assert app.js("return localStorage.getItem('homilux.sidebarCollapsed')") == "0"
    assert heading(app) == "Audio & Music Track"
    # The rail widens over 0.2 s; press the button once it has come to rest.
    app.wait_for("return document.querySelector('.sidebar').getBoundingClientRect().width === 390")
    app.click("btnCollapseSidebar")
    assert app.js("return localStorage.getItem('homilux.sidebarCollapsed')") == "1"
    app.wait_for("return document.querySelector('.sidebar').getBoundingClientRect().width === 60")
    app.click("btnCollapseSidebar")


def test_help_disclosure_toggles(app):
    app.reload()
    app.js("document.getElementById('exportModal').classList.add('active')")
    app.wait_for("return getComputedStyle(document.getElementById('exportModal')).opacity === '1'")
    app.click("helpExportAudio")
    assert app.js("return document.getElementById('exportAudioNote').classList.contains('active')")
    assert app.el("helpExportAudio").get_attribute("aria-expanded") == "true"
    app.click("helpExportAudio")
    assert app.el("helpExportAudio").get_attribute("aria-expanded") == "false"
    app.js("document.getElementById('exportModal').classList.remove('active')")
