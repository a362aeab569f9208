"""The window over unsaved work: every load of the editor's own address (not only the page's
reload) asks the close guard's question first, and a move within the page does not."""

import pytest

MARK = "window.__kept = 'yes'; return true"
KEPT = "return window.__kept === 'yes'"

# Loads of the page's own address, each run in the page a moment after it is set up.
OWN_ADDRESS = {
    "href": "location.href = 'homilux://app/index.html'",
    "assign": "location.assign('index.html')",
    "replace": "location.replace('homilux://app/index.html')",
    "history.go(0)": "history.go(0)",
    "link": "const a = document.createElement('a'); a.href = 'index.html'; document.body.appendChild(a); a.click()",
    "form": "const f = document.createElement('form'); f.action = 'index.html'; f.method = 'post';"
            " document.body.appendChild(f); f.submit()",
}


def round_trip(app):
    """A native-bridge call answered: the native side has dealt with what it was asked before."""
    assert app.js_async("return await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})") is None


def dirty(app, home):
    app.wait_ready()
    home.drop_answers()
    app.js(MARK)
    round_trip(app)


@pytest.mark.parametrize("how", list(OWN_ADDRESS))
def test_a_load_of_the_own_address_asks_over_unsaved_work(app, home, how):
    dirty(app, home)
    home.answer_dialogs(False)  # "Keep Editing"
    app.js("setTimeout(() => { %s; }, 0); return true" % OWN_ADDRESS[how])
    # The question is asked (the answer taken) while the page is still the one marked.
    app.wait_for(lambda: home.pending_answers() == [] or not app.js(KEPT),
                 message="the question was never asked")
    assert app.js(KEPT), f"{how} reloaded the editor without asking"
    round_trip(app)
    assert app.js(KEPT), how
    app.js("document.querySelectorAll('form').forEach(e => e.remove())")


def test_close_anyway_lets_the_load_go_and_a_fragment_asks_nothing(app, home):
    dirty(app, home)
    home.answer_dialogs(False)
    # A move within the page loads nothing: no question, the page stays.
    app.js("window.__moved = false; addEventListener('hashchange', () => { window.__moved = true; }, {once: true});"
           "location.href = 'homilux://app/index.html#here'; return true")
    app.wait_for("return window.__moved", message="the fragment was not followed")
    assert home.pending_answers() == [False] and app.js(KEPT)
    home.drop_answers()
    home.answer_dialogs(True)  # "Close Anyway"
    app.js("setTimeout(() => { location.assign('homilux://app/index.html'); }, 0); return true")
    app.wait_for("return window.__kept === undefined && document.documentElement.dataset.editorReady === 'true'",
                 message="the editor was not loaded again after Close Anyway")
    assert home.pending_answers() == []
    assert app.js("return location.href") == "homilux://app/index.html"
