// The drawing path's floor: how long the kiosk window (WebKitGTK) and
// Chromium's kiosk mode take from a change on a bare page to the frame that
// shows it, for nothing, a small box, and the whole 1080x1920 screen. A page
// of the kiosk cannot change the screen faster than this; touch.mjs measures
// the kiosk's own page the same way.
//
//   node bench/window/floor.mjs
//
// Each contender runs on its own Xvfb screen with the kiosk service serving
// floor.html as its page (OVRIN_WEB_DIR), the window alone on the machine.
// Two times per change: to the page's frame (its style, layout and paint
// done, as the page sees it) and to the screen (the first change the X
// server's damage extension reports after that frame; nothing else moves on
// this page). Chromium rasterizes and shows a frame after the page's part of
// it, so only the second compares the engines.
// Prints a table (median / 95th percentile, in ms) and "RESULT {json}".
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SOURCE = path.resolve(HERE, "..", "..");
const BUILD = process.env.OVRIN_BUILD_DIR || path.join(SOURCE, "build");
process.env.OVRIN_SOURCE_DIR ||= SOURCE;
process.env.OVRIN_BIN ||= path.join(BUILD, "ovrin");
process.env.OVRIN_BUILD_DIR = BUILD;
const { startDevcloud } = await import("../../tests/e2e/lib/harness.mjs");
const { Display } = await import("../../tests/window/support/x.mjs");
const { benchFolders, chromiumKioskArgs, screenChanges, sharedHugePages, sleep, start, stop, waitFor } = await import("./procs.mjs");
const CHROMIUM = process.env.OVRIN_CHROMIUM || "/usr/bin/chromium";
const TAP = process.env.OVRIN_TOUCH_TAP || path.join(BUILD, "bench", "touch_tap");

let onMark = () => {};
const ctl = http.createServer((req, res) => {
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.end();
  const u = new URL(req.url, "http://x");
  onMark(u.pathname.slice(1), Object.fromEntries(u.searchParams));
});
await new Promise((r) => ctl.listen(0, "127.0.0.1", r));

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ovrin-bench-floor-"));
const web = path.join(tmp, "web");
fs.mkdirSync(web);
fs.writeFileSync(
  path.join(web, "index.html"),
  fs.readFileSync(path.join(HERE, "floor.html"), "utf8").replace("@CTL@", `http://127.0.0.1:${ctl.address().port}`)
);
const env = { ...benchFolders(tmp), OVRIN_WEB_DIR: web, OVRIN_LISTEN: "127.0.0.1:0" };

const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};

async function contender(name, launch) {
  const display = await Display.start({ width: 1080, height: 1920 });
  const shown = screenChanges(TAP, display.name);
  await shown.watching;
  const marks = {};
  const ended = new Promise((resolve) => {
    onMark = (kind, q) => {
      if (kind === "trial") marks[q.name] = { frame: q.ms.split(",").map(Number), at: q.at.split(",").map((x) => x.split(":").map(Number)) };
      else if (kind === "end") resolve();
    };
  });
  const procs = await launch(display.name);
  try {
    await Promise.race([ended, sleep(120000).then(() => Promise.reject(new Error(`${name}: timed out`)))]);
  } finally {
    onMark = () => {};
    for (const p of procs.reverse()) await stop(p);
    await shown.close();
    await display.stop();
  }
  const trials = {};
  for (const [k, m] of Object.entries(marks)) {
    // A change drawn before the page's frame mark finds the next trial's
    // (250 ms on): counted, not timed.
    const screen = m.at.map(([t0, t1]) => t1 - t0 + shown.shownAfter(t1, 200));
    trials[k] = { frame: m.frame, screen: screen.filter(Number.isFinite), unseen: screen.filter((x) => !Number.isFinite(x)).length };
  }
  return trials;
}

const cloud = await startDevcloud();
const result = { cpus: os.cpus().length, runs: {} };
try {
  env.OVRIN_CLOUD = cloud.url;
  const service = async () => {
    const p = start(process.env.OVRIN_BIN, [], { ...env, BROWSER: "true" });
    const base = await waitFor("the service", () => p.log.match(/Ovrin \S+: (http:\/\/127\.0\.0\.1:\d+) /)?.[1], 20000);
    return { p, base };
  };
  // Paired first, so that the window shows the page and not the pairing screen.
  const pairing = await service();
  await fetch(pairing.base + "/local/pair", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code: cloud.codes[0] }),
  });
  await stop(pairing.p);
  result.runs.window = await contender("window", async (disp) => [start(process.env.OVRIN_BIN, [], { ...env, DISPLAY: disp })]);
  result.runs.chromium = await contender("chromium", async (disp) => {
    const svc = await service();
    const profile = fs.mkdtempSync(path.join(tmp, "chromium-"));
    return [svc.p, start(CHROMIUM, chromiumKioskArgs(`${svc.base}/`, profile), { ...env, DISPLAY: disp })];
  });
} finally {
  await cloud.stop();
  ctl.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const policy = sharedHugePages();
console.log(
  `a change to its frame on a bare page, 1080x1920, ${result.cpus} CPUs, load ${os
    .loadavg()
    .map((x) => x.toFixed(2))
    .join(" ")}, shared memory huge pages ${policy}`
);
console.log("change | window: to its frame | window: to the screen | Chromium: to its frame | Chromium: to the screen (median / p95, ms)");
const cell = (xs) => (xs?.length ? `${pct(xs, 0.5).toFixed(1)} / ${pct(xs, 0.95).toFixed(1)}` : "—");
for (const name of Object.keys(result.runs.window)) {
  const w = result.runs.window[name];
  const c = result.runs.chromium[name] || {};
  const seen = (t) => `${cell(t.screen)}${t.unseen ? ` (${t.unseen} of ${t.frame.length} not seen)` : ""}`;
  console.log(`${name} | ${cell(w.frame)} | ${seen(w)} | ${cell(c.frame)} | ${seen(c)}`);
}
console.log("RESULT " + JSON.stringify({ ...result, sharedHugePages: policy }));
process.exit(0);
