// The kiosk executable's window under Xvfb: placement, frame, closing,
// second start, browser fallback, and the host's own kiosk hardening.
import { test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { existsSync, mkdirSync, readFileSync, writeFileSync, chmodSync } from "node:fs";
import { join } from "node:path";

import {
  Display,
  Kiosk,
  SOURCE_DIR,
  children,
  frameExtents,
  geometry,
  kioskWindow,
  netState,
  pageFolder,
  postBare,
  memoryKiB,
  session,
  sleep,
  waitFor,
  x,
} from "./support/x.mjs";

const ARTIFACTS = join(SOURCE_DIR, "tests", "artifacts", "window");

// Sets up a display and a session, runs body, always cleans up.
async function withKiosk(opts, body) {
  const { display: displayOpts, ...kioskOpts } = opts;
  const display = await Display.start(displayOpts);
  const sess = session();
  const kiosks = [];
  const start = (more = {}) => {
    const k = Kiosk.start({ ...kioskOpts, ...more, display: display.name, sess });
    kiosks.push(k);
    return k;
  };
  try {
    await body({ display: display.name, sess, start });
  } finally {
    for (const k of kiosks) await k.stop();
    await display.stop();
    sess.remove();
  }
}

// A stand-in for "somewhere else" on the network: records what reaches it.
async function outsideServer(answer = () => "") {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" });
    res.end(answer(req.url, hits));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { hits, url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

test("full screen: the page fills the whole screen in a frameless window above the others, and the exit route ends the process with 0", async () => {
  await withKiosk({ display: { wm: true } }, async ({ display, sess, start }) => {
    const kiosk = start();
    const base = await kiosk.baseURL();
    const id = await kioskWindow(display);

    await waitFor("full screen", async () => {
      const g = await geometry(display, id);
      return g.x === 0 && g.y === 0 && g.width === 1080 && g.height === 1920;
    });
    const state = await netState(display, id);
    assert.match(state, /_NET_WM_STATE_FULLSCREEN/);
    assert.match(state, /_NET_WM_STATE_ABOVE/);
    assert.deepEqual(await frameExtents(display, id), [0, 0, 0, 0]);
    // The icon from the page files reached the window.
    assert.match(await x(display, "xprop", ["-id", id, "-len", "16", "_NET_WM_ICON"]), /_NET_WM_ICON\(CARDINAL\) =/);
    // The web view keeps its storage inside the kiosk's data folder.
    assert.ok(existsSync(join(sess.dataDir, "WebView2")), "WebView2 folder in the data folder");

    await kiosk.logged(/sahifa ko'rsatildi, ishga tushgandan \d+ ms/);
    mkdirSync(ARTIFACTS, { recursive: true });
    const shot = join(ARTIFACTS, "fullscreen.png");
    // Painted, not a blank window: the screen shows many distinct colours.
    // WebKit paints a moment after the load has finished.
    await waitFor(
      "the page on screen",
      async () => {
        await x(display, "import", ["-window", "root", shot]);
        return Number((await x(display, "identify", ["-format", "%k", shot])).trim()) > 20;
      },
      20000,
      500
    );
    const onScreenMs = Date.now() - kiosk.startedAt;

    const painted = Number(kiosk.log.match(/ishga tushgandan (\d+) ms/)[1]);
    const processes = [{ pid: kiosk.pid, comm: "ovrin" }, ...children(kiosk.pid)];
    const memory = processes.map((p) => ({ ...p, ...memoryKiB(p.pid) }));
    const sum = (k) => memory.reduce((s, p) => s + p[k], 0);
    const measured = {
      startToFirstFrameMs: painted,
      startToScreenshotShowsPageMs: onScreenMs,
      memoryKiB: memory,
      totalRssKiB: sum("rss"),
      totalPssKiB: sum("pss"),
    };
    writeFileSync(join(ARTIFACTS, "measurements.json"), JSON.stringify(measured, null, 2) + "\n");
    console.log(`# window measurements: ${JSON.stringify(measured)}`);

    assert.equal(await postBare(base, "/local/exit"), 204);
    const repliedAt = Date.now();
    const end = await kiosk.exited;
    assert.equal(end.code, 0);
    const after = end.at - repliedAt;
    // Never before the 200 ms pause; the upper bound is loose because a busy
    // machine can slow the window's teardown (about 0.3 s when idle).
    assert.ok(after >= 150 && after < 8000, `ended ${after} ms after the 204`);
  });
});

test("the page's own exit request, as the staff menu sends it, closes the window and ends with 0", async () => {
  const sess0 = session();
  const web = pageFolder(
    sess0,
    `<!doctype html><html><body><script>
  addEventListener("load", () => setTimeout(() => fetch("/local/exit", { method: "POST" }), 300));
</script></body></html>`
  );
  try {
    await withKiosk({ display: {}, env: { OVRIN_WEB_DIR: web } }, async ({ start }) => {
      const kiosk = start();
      const end = await Promise.race([kiosk.exited, sleep(20000).then(() => ({ code: "still running" }))]);
      assert.equal(end.code, 0);
    });
  } finally {
    sess0.remove();
  }
});

test("-windowed: an ordinary framed window that cannot be made smaller than 800x600; Alt+F4 ends the process with 0", async () => {
  await withKiosk({ display: { wm: true }, args: ["-windowed"] }, async ({ display, start }) => {
    const kiosk = start();
    const id = await kioskWindow(display);
    await waitFor("the frame", async () => (await frameExtents(display, id))[2] > 0);
    const state = await netState(display, id);
    assert.doesNotMatch(state, /FULLSCREEN|ABOVE/);

    // A size the window takes first, so the next change is known to be the
    // window manager's answer to the small one.
    await x(display, "xdotool", ["windowsize", id, "1000", "700"]);
    await waitFor("the 1000x700 size", async () => {
      const g = await geometry(display, id);
      return g.width === 1000 && g.height === 700;
    });
    await x(display, "xdotool", ["windowsize", id, "300", "200"]);
    const g = await waitFor("the answer to 300x200", async () => {
      const g = await geometry(display, id);
      return g.width !== 1000 || g.height !== 700 ? g : null;
    });
    assert.ok(g.width >= 800 && g.height >= 600, `shrunk to ${g.width}x${g.height}`);

    await x(display, "xdotool", ["windowactivate", "--sync", id]);
    await x(display, "xdotool", ["key", "--clearmodifiers", "alt+F4"]);
    const end = await Promise.race([kiosk.exited, sleep(5000).then(() => ({ code: "still running" }))]);
    assert.equal(end.code, 0);
  });
});

test("the window is centred on the screen, with negative offsets when it is larger", async () => {
  // No window manager: X places the window exactly where it asks to be.
  await withKiosk({ display: { width: 1280, height: 1024 }, args: ["-windowed"] }, async ({ display, start }) => {
    start();
    const id = await kioskWindow(display);
    const g = await waitFor("the requested size", async () => {
      const g = await geometry(display, id);
      return g.width === 1080 ? g : null;
    });
    assert.deepEqual(g, { x: (1280 - 1080) / 2, y: (1024 - 1920) / 2, width: 1080, height: 1920 });
  });
});

test("without a window manager, full screen still covers the screen and Alt+F4 still closes the window", async () => {
  await withKiosk({ display: { width: 1280, height: 1024 } }, async ({ display, start }) => {
    const kiosk = start();
    const id = await kioskWindow(display);
    await waitFor("full screen", async () => {
      const g = await geometry(display, id);
      return g.x === 0 && g.y === 0 && g.width === 1280 && g.height === 1024;
    });
    // Keys go to the window under the pointer when nothing manages focus.
    await x(display, "xdotool", ["mousemove", "--window", id, "100", "100"]);
    await kiosk.logged(/sahifa ko'rsatildi/);
    await x(display, "xdotool", ["key", "alt+F4"]);
    const end = await Promise.race([kiosk.exited, sleep(5000).then(() => ({ code: "still running" }))]);
    assert.equal(end.code, 0);
  });
});

test("a second start brings the first kiosk's window forward and ends with 0", async () => {
  await withKiosk({ display: { wm: true }, args: ["-windowed"] }, async ({ display, start }) => {
    const first = start();
    const base = await first.baseURL();
    const id = await kioskWindow(display);
    await x(display, "xdotool", ["windowminimize", "--sync", id]);
    await waitFor("minimised", async () => /HIDDEN/.test(await netState(display, id)));

    const second = start();
    const end = await Promise.race([second.exited, sleep(10000).then(() => ({ code: "still running" }))]);
    assert.equal(end.code, 0);
    assert.match(second.log, /ovrin allaqachon ochiq — ikkinchi nusxa yopildi/);

    await waitFor("restored", async () => !/HIDDEN/.test(await netState(display, id)));
    await waitFor("focused", async () => (await x(display, "xdotool", ["getactivewindow"])).trim() === id);
    assert.equal(first.proc.exitCode, null);
    assert.equal((await fetch(`${base}/local/state`)).status, 200);
  });
});

test("without a display the kiosk opens the browser and keeps serving", async () => {
  const sess = session();
  // Records what the launcher asks the desktop to open.
  const bin = join(sess.root, "bin");
  mkdirSync(bin);
  const opened = join(sess.root, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const kiosk = Kiosk.start({ display: null, sess, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    const base = await kiosk.baseURL();
    await kiosk.logged(/WebView2 yo'q — brauzerda ochiladi/, 10000);
    await waitFor("the browser", () => existsSync(opened));
    assert.equal(readFileSync(opened, "utf8").trim(), base);
    const reply = await fetch(`${base}/local/state`);
    assert.equal(reply.status, 200);
    // The exit route has nothing to close here.
    assert.equal(await postBare(base, "/local/exit"), 204);
    await sleep(500);
    assert.equal(kiosk.proc.exitCode, null);
    assert.equal((await fetch(`${base}/local/state`)).status, 200);
  } finally {
    await kiosk.stop();
    sess.remove();
  }
});

test("a guest cannot leave the page: no new windows, no other origins, no menu, guarded keys", async () => {
  const outside = await outsideServer();
  const sess0 = session();
  const web = pageFolder(
    sess0,
    `<!doctype html><html><body style="margin:0">
<script>
  const report = (what) => fetch("${outside.url}/report?" + what, { mode: "no-cors" });
  report("flag=" + window.__OVRIN_WINDOWS__);
  document.addEventListener("keydown", (e) => report("key=" + e.key + "&prevented=" + e.defaultPrevented));
  document.addEventListener("contextmenu", (e) => report("contextmenu&prevented=" + e.defaultPrevented));
</script>
<a href="${outside.url}/blank" target="_blank" style="position:fixed;left:0;top:0;width:100%;height:50%">new window</a>
<a href="${outside.url}/away" style="position:fixed;left:0;top:50%;width:100%;height:50%">away</a>
</body></html>`
  );
  try {
    await withKiosk({ display: { wm: true }, env: { OVRIN_WEB_DIR: web } }, async ({ display, start }) => {
      const kiosk = start();
      const id = await kioskWindow(display);
      // The guard ran before the page's own script.
      await waitFor("the page's first report", () => outside.hits.includes("/report?flag=true"));
      const click = async (y, button) => {
        await x(display, "xdotool", ["mousemove", "--window", id, "540", String(y), "click", String(button)]);
      };

      const count = (re) => (kiosk.log.match(re) || []).length;
      const newWindow = /yangi oyna ochish rad etildi/g;
      const away = /127\.0\.0\.1:\d+ manziliga o'tish rad etildi/g;
      // Left, then middle button, on a target=_blank link and on a plain
      // link to another origin: each is refused by the window.
      for (const button of [1, 2]) {
        const [windowsBefore, awayBefore] = [count(newWindow), count(away)];
        await click(400, button);
        await waitFor(`new window refused (button ${button})`, () => count(newWindow) > windowsBefore, 5000);
        await click(1500, button);
        await waitFor(`navigation refused (button ${button})`, () => count(away) > awayBefore, 5000);
      }

      await click(1000, 3);
      await waitFor("the context menu report", () => outside.hits.includes("/report?contextmenu&prevented=true"), 5000);
      await x(display, "xdotool", ["windowactivate", "--sync", id]);
      await x(display, "xdotool", ["key", "ctrl+r", "F5", "a"]);
      await waitFor("the key reports", () => outside.hits.includes("/report?key=a&prevented=false"), 5000);
      assert.ok(outside.hits.includes("/report?key=r&prevented=true"));
      assert.ok(outside.hits.includes("/report?key=F5&prevented=true"));

      await sleep(300);
      // Still one window, still on the page, and nothing went out as a page.
      const windows = (await x(display, "xdotool", ["search", "--onlyvisible", "--name", "."])).split(/\s+/).filter(Boolean);
      assert.deepEqual(windows, [id]);
      assert.equal(outside.hits.filter((h) => h === "/blank" || h === "/away").length, 0);
      assert.equal(outside.hits.filter((h) => h.startsWith("/report?flag")).length, 1, "the page was never reloaded");
    });
  } finally {
    outside.close();
    sess0.remove();
  }
});

test("the page recovers by itself when its process crashes or hangs", async () => {
  // The second load of the page hangs its thread for good.
  const outside = await outsideServer((url, hits) => (hits.filter((h) => h === "/load").length === 2 ? "hang" : "ok"));
  const sess0 = session();
  const web = pageFolder(
    sess0,
    `<!doctype html><html><body>
<script>
  fetch("${outside.url}/load").then((r) => r.text()).then((m) => { if (m === "hang") for (;;) {} });
</script>
</body></html>`
  );
  const loads = () => outside.hits.filter((h) => h === "/load").length;
  const webProcesses = (pid) => children(pid).filter((p) => /WebKitWebProces/.test(p.comm));
  try {
    await withKiosk({ display: {}, env: { OVRIN_WEB_DIR: web } }, async ({ start }) => {
      const kiosk = start();
      await waitFor("the first load", () => loads() === 1, 20000);
      const [crashed] = webProcesses(kiosk.pid);
      assert.ok(crashed, "a page process");
      process.kill(crashed.pid, "SIGKILL");

      await kiosk.logged(/sahifa jarayoni to'xtadi \(qulab tushdi\) — qayta yuklanadi/, 10000);
      await waitFor("the reload after the crash", () => loads() === 2, 10000);
      await kiosk.logged(/sahifa javob bermayapti — qayta yuklanadi/, 30000);
      await waitFor("the reload after the hang", () => loads() === 3, 10000);
      assert.ok(webProcesses(kiosk.pid).every((p) => p.pid !== crashed.pid));
      assert.equal(kiosk.proc.exitCode, null);
    });
  } finally {
    outside.close();
    sess0.remove();
  }
});

test("a slow start of the page's process is not taken for a hang, and repeated crashes are reloaded ever more slowly", async () => {
  const outside = await outsideServer();
  const sess0 = session();
  const web = pageFolder(sess0, `<!doctype html><html><body><script>fetch("${outside.url}/load");</script></body></html>`);
  const loads = () => outside.hits.filter((h) => h === "/load").length;
  const webProcesses = (pid) => children(pid).filter((p) => /WebKitWebProces/.test(p.comm));
  try {
    await withKiosk({ display: {}, env: { OVRIN_WEB_DIR: web } }, async ({ start }) => {
      const kiosk = start();
      // Held still from its first moment, longer than the hang limit plus a
      // probe period: a cold start on slow hardware.
      const slow = await waitFor("the page process", () => webProcesses(kiosk.pid)[0], 20000, 5);
      process.kill(slow.pid, "SIGSTOP");
      assert.equal(loads(), 0, "stopped before the page ran");
      await sleep(16000);
      process.kill(slow.pid, "SIGCONT");
      await waitFor("the first load", () => loads() === 1, 20000);
      assert.doesNotMatch(kiosk.log, /javob bermayapti/);
      assert.ok(
        webProcesses(kiosk.pid).some((p) => p.pid === slow.pid),
        "the slow process was kept"
      );

      // Three crashes in a row: each reload waits twice as long as the last.
      const waited = [];
      const killed = [];
      for (let n = 1; n <= 3; n++) {
        const proc = webProcesses(kiosk.pid).find((p) => !killed.includes(p.pid));
        killed.push(proc.pid);
        const killedAt = Date.now();
        process.kill(proc.pid, "SIGKILL");
        await waitFor(`reload ${n}`, () => loads() === n + 1, 20000, 20);
        waited.push(Date.now() - killedAt);
      }
      assert.match(kiosk.log, /sahifa ketma-ket 2-marta qayta yuklanadi, 1000 ms dan keyin/);
      assert.match(kiosk.log, /sahifa ketma-ket 3-marta qayta yuklanadi, 2000 ms dan keyin/);
      assert.ok(waited[1] >= 1000 && waited[2] >= 2000, `reloads after ${waited.join(", ")} ms`);
      assert.equal(kiosk.proc.exitCode, null);
    });
  } finally {
    outside.close();
    sess0.remove();
  }
});
