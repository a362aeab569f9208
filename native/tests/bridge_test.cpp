// The command bridge in the real web view (needs a display; tools/test.sh starts Xvfb):
// the page calls commands through window.__HOMILUX__, gets JSON results or Errors carrying
// the native message unchanged, receives events sent from any thread, and loads granted files
// through the asset server.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "menu.h"
#include "shell/desktop.h"
#include "support.h"

namespace hx {
namespace {

class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    home = new test::IsolatedHome();
    // The user's video folder, as xdg-user-dirs records it.
    test::write_file(home->home() / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Sermon Videos\"\n");
    auto w = shell::DesktopWindow::open({.automation = false, .software_rendering = true});
    ASSERT_TRUE(w) << w.error();
    window = w->release();
    ASSERT_TRUE(window->run_until([] { return window->loaded(); }, 60000)) << "the page did not load";
  }
  static void TearDownTestSuite() {
    delete window;
    window = nullptr;
    delete home;
    home = nullptr;
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
  }
  // The script's value as JSON text (the test fails on a script error).
  // Generous: on a busy machine the engine can take many seconds over a script.
  static std::string js(std::string_view body, int timeout_ms = 60000) {
    auto r = window->run_script(body, timeout_ms);
    EXPECT_TRUE(r) << r.error() << "\nin: " << body;
    return r ? *r : std::string();
  }

  static inline test::IsolatedHome* home = nullptr;
  static inline shell::DesktopWindow* window = nullptr;
};

TEST_F(BridgeTest, PageIsServedFromTheExecutable) {
  EXPECT_EQ(js("return document.title"), "\"Homilux — Church Video Production\"");
  EXPECT_EQ(js("return location.href"), "\"homilux://app/index.html\"");
  EXPECT_EQ(js("return [typeof SCRIPTURE_DATABASE, typeof HomilBackend, typeof HomilTranscript, "
               "typeof HomilThumbnail, HomilBackend.isDesktop]"),
            R"(["object","object","object","object",true])");
  EXPECT_EQ(js("return Object.keys(window.__HOMILUX__)"), R"(["invoke","convertFileSrc","listen"])");
  EXPECT_EQ(js("const r = await fetch('/style.css'); return [r.status, r.headers.get('content-type'), "
               "(await r.text()).includes('--bg')]"),
            R"([200,"text/css",true])");
  EXPECT_EQ(js("const r = await fetch('/missing.js'); return r.status"), "404");
  EXPECT_EQ(js("const r = await fetch('/favicon.ico'); return (await r.arrayBuffer()).byteLength"), "0");
  // The page's preferences live in local storage, which the page scheme must allow.
  EXPECT_EQ(js("localStorage.setItem('homilux.theme', 'light'); return localStorage.getItem('homilux.theme')"),
            "\"light\"");
}

// Only the page's own script files run: no text is ever compiled into script, whichever way a
// script asks for it.
TEST_F(BridgeTest, NoTextBecomesScript) {
  EXPECT_EQ(js("const out = [];"
               "const tries = [() => eval('1'), () => new Function('return 1')(),"
               "  () => new (async function () {}).constructor('return 1')()];"
               "for (const t of tries) { try { t(); out.push('ran'); } catch (e) { out.push(e.name); } }"
               // Refused without an error: neither sets the mark, before the timer after them.
               "setTimeout('window.__ran = 1', 0);"
               "const s = document.createElement('script'); s.textContent = 'window.__ran = 2';"
               "document.head.appendChild(s); s.remove();"
               "await new Promise(r => setTimeout(r, 0));"
               "out.push(typeof window.__ran); return out"),
            R"(["EvalError","EvalError","EvalError","undefined"])");
}

TEST_F(BridgeTest, FoldersFollowXdg) {
  auto& app = window->app();
  EXPECT_EQ(app.video_dir(), home->home() / "Sermon Videos");
  EXPECT_EQ(*app.config_dir(), home->config());
  EXPECT_EQ(*app.data_dir(), home->config());
  EXPECT_EQ(*app.cache_root(), home->cache());
  // The web view keeps its local storage with the application's data.
  EXPECT_TRUE(window->run_until([&] { return std::filesystem::exists(home->config() / "webview"); }, 5000));
}

TEST_F(BridgeTest, CommandsAnswerWithJsonOrAnErrorCarryingTheNativeMessage) {
  UNSAVED = false;
  EXPECT_EQ(js("return await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})"), "null");
  EXPECT_TRUE(UNSAVED.load());
  struct Case {
    std::string call;
    std::string message;
  } cases[] = {
      {"__HOMILUX__.invoke('nope', {})", "Command nope not found"},
      {"__HOMILUX__.invoke('Set_unsaved_changes', {dirty: false})", "Command Set_unsaved_changes not found"},
      {"__HOMILUX__.invoke('set_unsaved_changes', {})",
       "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing required key dirty"},
      {"__HOMILUX__.invoke('set_unsaved_changes')",
       "invalid args `dirty` for command `set_unsaved_changes`: command set_unsaved_changes missing required key dirty"},
      {"__HOMILUX__.invoke('set_unsaved_changes', {dirty: 'yes'})",
       "invalid args `dirty` for command `set_unsaved_changes`: invalid type: string \"yes\", expected a boolean"},
      // A value JSON cannot carry rejects instead of hanging the call.
      {"__HOMILUX__.invoke('set_unsaved_changes', {dirty: 10n})", ""},
      {"HomilBackend._invoke('nope', {})", "Command nope not found"},
  };
  for (const auto& c : cases) {
    std::string got = js("try { await " + c.call + "; return 'resolved'; } catch (e) { return [e instanceof Error, " +
                         (c.message.empty() ? std::string("e.message.length > 0") : "e.message") + "]; }");
    std::string expected = c.message.empty() ? "[true,true]" : "[true," + json::dump(Json(c.message)) + "]";
    EXPECT_EQ(got, expected) << c.call;
  }
  EXPECT_TRUE(UNSAVED.load());  // no failed call touched it
  // Results keep the key order of their records.
  std::string settings = js("return await __HOMILUX__.invoke('get_settings', {})");
  EXPECT_TRUE(settings.starts_with(R"({"engine":)")) << settings;
}

TEST_F(BridgeTest, ManyCallsInFlightEachGetTheirOwnAnswer) {
  EXPECT_EQ(js(R"(
      const calls = [];
      const missing = 'invalid args `path` for command `load_local`: command load_local missing required key path';
      for (let i = 0; i < 60; i++) {
        // Task commands answer from a worker thread; the others before the call returns.
        calls.push(i % 3 === 0 ? __HOMILUX__.invoke('nope' + i, {}).catch(e => e.message)
                 : i % 3 === 1 ? __HOMILUX__.invoke('load_local', {}).catch(e => e.message)
                 : __HOMILUX__.invoke('set_unsaved_changes', {dirty: i % 2 === 0}));
      }
      const answers = await Promise.all(calls);
      return answers.every((a, i) => i % 3 === 0 ? a === `Command nope${i} not found`
                                   : i % 3 === 1 ? a === missing : a === null);)"),
            "true");
}

TEST_F(BridgeTest, EventsFromAnyThreadReachEveryListenerUntilDetached) {
  js(R"(
      window.gotA = []; window.gotB = [];
      window.detachA = await __HOMILUX__.listen('export-progress', p => gotA.push(p));
      await __HOMILUX__.listen('export-progress', p => gotB.push(p));
      await __HOMILUX__.listen('proxy-progress', p => gotB.push(['proxy', p]));
      return null;)");
  std::thread([&] {
    for (int i = 0; i < 3; ++i) window->app().emit("export-progress", Json{{"jobId", "job_1"}, {"progress", i}});
  }).join();
  EXPECT_EQ(js("for (let n = 0; n < 200 && gotA.length < 3; n++) await new Promise(r => setTimeout(r, 10));"
               "return [gotA, gotB]"),
            R"([[{"jobId":"job_1","progress":0},{"jobId":"job_1","progress":1},{"jobId":"job_1","progress":2}],)"
            R"([{"jobId":"job_1","progress":0},{"jobId":"job_1","progress":1},{"jobId":"job_1","progress":2}]])");
  js("detachA(); detachA(); return null");
  std::thread([&] {
    window->app().emit("export-progress", Json{{"jobId", "job_1"}, {"progress", 99}});
    window->app().emit("proxy-progress", 42);
  }).join();
  EXPECT_EQ(js("for (let n = 0; n < 200 && gotB.length < 5; n++) await new Promise(r => setTimeout(r, 10));"
               "return [gotA.length, gotB.slice(3)]"),
            R"([3,[{"jobId":"job_1","progress":99},["proxy",42]]])");
}

TEST_F(BridgeTest, GrantedFilesLoadThroughTheAssetUrl) {
  test::TempDir dir;
  auto text = test::write_file(dir / "notes for #1 sermon.txt", "granted bytes");
  auto other = test::write_file(dir / "other.txt", "not granted");
  ASSERT_TRUE(window->app().allow_asset(text));
  EXPECT_EQ(js("const r = await fetch(__HOMILUX__.convertFileSrc(" + json::dump(Json(text.string())) +
               ")); return [r.status, await r.text()]"),
            R"([200,"granted bytes"])");
  // Refused, and the page reads the refusal's status (nothing of the file).
  EXPECT_EQ(js("try { const r = await fetch(__HOMILUX__.convertFileSrc(" + json::dump(Json(other.string())) +
               ")); return [r.status, (await r.text()).includes('not granted')]; } catch (e) { return 'network error'; }"),
            "[404,false]");

  // The reason the asset server exists: the web view's media player plays from it.
  auto video = dir / "clip.mp4";
  std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -f lavfi -i "
                     "sine=frequency=440:duration=1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest '" +
                     video.string() + "'";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make a test video";
  ASSERT_TRUE(window->app().allow_asset(video));
  EXPECT_EQ(js(R"(
      const v = document.createElement('video');
      v.muted = true;
      const loaded = new Promise((ok, bad) => {
        v.onloadedmetadata = () => ok([v.videoWidth, v.videoHeight, Math.round(v.duration)]);
        v.onerror = () => bad(new Error('media error ' + (v.error && v.error.code)));
        setTimeout(() => bad(new Error('no metadata')), 60000);
      });
      v.src = __HOMILUX__.convertFileSrc()" + json::dump(Json(video.string())) + R"();
      document.body.appendChild(v);
      return await loaded;)"),
            "[320,180,1]");
}

// Answers the dialog titled `title` by keyboard, as a user would (xdotool on the virtual
// display), while the main loop keeps running for the dialog.
template <class T>
T answer_dialog(shell::DesktopWindow* window, const std::string& title, const std::string& keys,
                std::function<T()> show) {
  std::optional<T> result;
  std::thread user([&] { result = show(); });
  std::string cmd = "for i in $(seq 100); do w=$(xdotool search --name '^" + title +
                    "$' | head -1); [ -n \"$w\" ] && break; sleep 0.1; done; "
                    "xdotool windowactivate --sync $w 2>/dev/null || xdotool windowfocus --sync $w; "
                    "sleep 0.3; xdotool key --clearmodifiers " + keys;
  std::thread keyboard([cmd] { (void)!std::system(cmd.c_str()); });
  window->run_until([&] { return result.has_value(); }, 60000);
  keyboard.join();
  user.join();
  return *result;
}

TEST_F(BridgeTest, DialogsRunWhileTheLoopKeepsRunning) {
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  auto& app = window->app();
  auto asked = answer_dialog<Result<bool>>(window, "Unsaved Changes", "Escape", [&] {
    return app.ask("Unsaved Changes", "Close anyway?", "Close Anyway", "Keep Editing");
  });
  ASSERT_TRUE(asked);
  EXPECT_FALSE(*asked);
  auto opened = answer_dialog<Result<std::optional<std::filesystem::path>>>(window, "Open Project", "Escape", [&] {
    return app.open_file("Open Project", {"Homilux Project", {"homilux"}});
  });
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->has_value());
  auto saved = answer_dialog<Result<std::optional<std::filesystem::path>>>(window, "Save Project", "Return", [&] {
    return app.save_file("Save Project", {"Homilux Project", {"homilux"}}, "Sunday Sermon.homilux");
  });
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->has_value());
  EXPECT_EQ((*saved)->filename(), "Sunday Sermon.homilux");
  EXPECT_TRUE((*saved)->is_absolute());
}

// A stand-in file manager on the session bus (native/tests/data/file_manager.py): the real ones
// (Nautilus, Dolphin) speak the same org.freedesktop.FileManager1 interface; this one records
// what it was asked to show.

TEST_F(BridgeTest, RevealAsksTheFileManagerToShowTheItem) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
  test::TempDir dir;
  const std::filesystem::path script = std::filesystem::path(HOMILUX_TEST_DATA) / "file_manager.py";
  auto shown = dir / "shown.txt", ready = dir / "ready", pid = dir / "pid";
  std::string start = "/usr/bin/python3 '" + script.string() + "' '" + shown.string() + "' '" + ready.string() +
                      "' >/dev/null 2>&1 & echo $! > '" + pid.string() + "'";
  ASSERT_EQ(std::system(start.c_str()), 0);
  bool up = window->run_until([&] { return std::filesystem::exists(ready); }, 60000);
  auto video = test::write_file(dir / "Sunday #1.mp4", "video");
  Status revealed = up ? window->app().reveal(video) : fail("the stand-in file manager did not start");
  std::system(("kill $(cat '" + pid.string() + "')").c_str());
  ASSERT_TRUE(revealed) << revealed.error();
  EXPECT_EQ(test::read_file(shown), "file://" + dir.path().string() + "/Sunday%20%231.mp4\n");
}

TEST_F(BridgeTest, OtherPagesGetNoBridge) {
  test::TempDir dir;
  auto page = test::write_file(dir / "elsewhere.html", "<!DOCTYPE html><title>Elsewhere</title>");
  ASSERT_TRUE(window->app().allow_asset(page));
  UNSAVED = false;
  // The window keeps to the editor's page unless told otherwise; here the bridge's own refusal is
  // what is tried.
  window->allow_other_pages(true);
  struct Restore {
    ~Restore() { window->allow_other_pages(false); }
  } restore;
  js("setTimeout(() => { location.href = __HOMILUX__.convertFileSrc(" + json::dump(Json(page.string())) +
     "); }, 0); return null");
  ASSERT_TRUE(window->run_until([] {
    auto t = window->run_script("return document.title", 2000);
    return t && *t == "\"Elsewhere\"";
  }, 60000));
  EXPECT_EQ(js("return typeof window.__HOMILUX__"), "\"undefined\"");
  // The handler itself answers nothing to such a page.
  EXPECT_EQ(js("try { return JSON.parse(await window.webkit.messageHandlers.homilux.postMessage("
               "{command: 'set_unsaved_changes', args: '{\"dirty\":true}'})); } catch (e) { return e.message; }"),
            R"([false,"Command set_unsaved_changes not allowed by ACL"])");
  EXPECT_FALSE(UNSAVED.load());
  js("setTimeout(() => { location.href = 'homilux://app/index.html'; }, 0); return null");
  ASSERT_TRUE(window->run_until([] {
    auto t = window->run_script("return typeof window.__HOMILUX__", 2000);
    return t && *t == "\"object\"";
  }, 60000));
}

// The message handler exists in every frame, so frames inside the page (of any origin) must be
// refused just like pages elsewhere, while the page itself keeps its bridge. The window loads no
// frame of another address at all; here the bridge's own refusal is what is tried.
TEST_F(BridgeTest, FramesInsideThePageAreRefused) {
  window->allow_other_pages(true);
  struct Restore {
    ~Restore() { window->allow_other_pages(false); }
  } restore;
  test::TempDir dir;
  const auto target = dir / "written-by-a-frame.txt";
  // Each frame tries a read and a write through the raw handler, with and without a guessed token.
  const std::string probe_js = R"((async () => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.homilux;
    const out = [];
    const calls = [['get_settings', '{}', undefined], ['write_file', JSON.stringify({path: )" +
                            json::dump(Json(target.string())) + R"(, contents: 'x'}), ''],
                   ['set_unsaved_changes', '{"dirty":true}', 'guess']];
    for (const [command, args, token] of calls) {
      try { out.push(h ? JSON.parse(await h.postMessage({command, args, token})) : 'no handler'); }
      catch (e) { out.push(String(e)); }
    }
    parent.postMessage({probe: document.title, out}, '*');
  })();)";
  const std::string probe = "<script>" + probe_js + "</script>";
  auto elsewhere = test::write_file(dir / "frame.html", "<!DOCTYPE html><title>cross</title>" + probe);
  ASSERT_TRUE(window->app().allow_asset(elsewhere));
  UNSAVED = false;
  const std::string refused =
      R"([[false,"Command get_settings not allowed by ACL"],[false,"Command write_file not allowed by ACL"],)"
      R"([false,"Command set_unsaved_changes not allowed by ACL"]])";
  // A frame inside the page runs no script of its own document (the page's policy holds in
  // it); the page can still reach into one of its own origin and call its bridge there.
  struct Case {
    std::string name;
    std::string setup;  // JavaScript that gives the iframe `f` its content
    std::string loaded;  // JavaScript run once it has loaded
    std::string expected;
  } cases[] = {
      {"cross", "f.src = __HOMILUX__.convertFileSrc(" + json::dump(Json(elsewhere.string())) + ");", "", refused},
      {"data",
       "f.src = 'data:text/html;charset=utf-8,' + encodeURIComponent(" +
           json::dump(Json("<title>data</title>" + probe)) + ");",
       "setTimeout(() => ok('did not run'), 0);", R"("did not run")"},
      {"same", "f.srcdoc = " + json::dump(Json("<title>same</title>" + probe)) + ";",
       "((window, document, parent) => { " + probe_js + " })(f.contentWindow, f.contentWindow.document, window);",
       refused},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(js("const f = document.createElement('iframe');"
                 "const got = new Promise(ok => { const on = e => { if (e.data && e.data.probe === " +
                 json::dump(Json(c.name)) + ") { removeEventListener('message', on); ok(e.data.out); } };"
                 "addEventListener('message', on); f.addEventListener('load', () => { " + c.loaded +
                 " }, {once: true}); setTimeout(() => ok('no answer'), 30000); });" + c.setup +
                 "document.body.appendChild(f); const out = await got; f.remove(); return out;", 60000),
              c.expected)
        << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(UNSAVED.load());
  // The page itself still calls, and so does a same-origin frame that goes through the page's bridge.
  EXPECT_EQ(js("return await __HOMILUX__.invoke('set_unsaved_changes', {dirty: true})"), "null");
  EXPECT_TRUE(UNSAVED.load());
  UNSAVED = false;
}

}  // namespace
}  // namespace hx
