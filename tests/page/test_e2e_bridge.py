"""End to end: the real app started by WebKitWebDriver shows its page, answers commands through
the bridge and delivers the events of a real export from its worker threads."""

from conftest import make_video


def test_title_and_commands_through_the_bridge(app):
    assert app.driver.title == "Homilux — Church Video Production"
    got = app.js_async("""
        const call = async (c, a) => { try { return ['ok', await __HOMILUX__.invoke(c, a)]; }
                                       catch (e) { return ['error', e.message]; } };
        return [await call('set_unsaved_changes', {dirty: true}), await call('nope', {}),
                await call('set_unsaved_changes', {dirty: false})];
    """)
    assert got == [["ok", None], ["error", "Command nope not found"], ["ok", None]]


def test_a_real_export_delivers_its_events(app, home):
    video = make_video("e2e.mp4", seconds=2, size="320x180")
    out = home.root / "out"
    request = {"sourcePath": str(video), "segments": [{"start": 0, "end": 1}], "overlays": [],
               "resolution": "source", "outputName": "e2e", "outputDir": str(out)}
    got = app.js_async("""
        const events = [];
        const stops = [];
        let finish;
        const ended = new Promise((r) => { finish = r; });
        for (const name of ['export-progress', 'export-done', 'export-failed'])
          stops.push(await __HOMILUX__.listen(name, (p) => { events.push([name, p]); if (name !== 'export-progress') finish(); }));
        const jobId = await __HOMILUX__.invoke('start_export', {request: args[0]});
        await ended;
        stops.forEach((d) => d());
        return {jobId, events};
    """, request)
    assert got["jobId"].startswith("job_")
    assert all(p["jobId"] == got["jobId"] for _, p in got["events"])
    assert got["events"][-1] == ["export-done", {"jobId": got["jobId"], "outputPath": str(out / "e2e.mp4")}]
    assert (out / "e2e.mp4").stat().st_size > 0
