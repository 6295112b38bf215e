// Touch to paint: from a touch sent to the X server to the first frame that
// shows its result, in the kiosk window (WebKitGTK) and in Chromium's kiosk
// mode on the same page, idle and with two busy processes beside them.
//
//   node bench/window/touch.mjs [loops=20] [run ...]
//
// Runs are "window idle", "chromium idle", "window loaded" and "chromium
// loaded", all by default. OVRIN_TOUCH_WEB=<folder> serves the page files of
// that folder instead of web/ (an older page beside the current one, with no
// rebuild: the page is read from disk, not from the program).
//
// Each contender runs on its own Xvfb screen of 1080x1920 against the same
// stand-in back office (answering at once; a payment is paid at its first
// poll) and the same page bytes: the page's own files plus the page side of
// this bench (touch-guest.mjs), served through OVRIN_WEB_DIR. The page says
// where each touch must land; touch_tap sends it through the X server's
// test extension (the path of a real pointer) and notes the wall-clock time
// it was sent; the page notes when the first frame showing the result was
// produced, and the X server's damage extension when that frame reached the
// screen (the first change drawn after it was produced). The two differ by
// what comes after the page's frame: Chromium rasterizes and shows it on
// other threads, and the window blends WebKit's update into its own and
// draws that.
// "Loaded" means two shell loops spinning at normal priority for the whole
// run, on this machine's CPUs.
//
// Prints a table per step (median, 95th percentile, worst, in ms) and a last
// line "RESULT {json}". Beside the wall times it gives the CPU time that the
// contender's processes (its programs' trees and its X server) spent from the
// touch sent to the paint, per process name: on a shared machine it moves far
// less than the wall time, so it is the figure for a before/after. With
// OVRIN_TOUCH_VERBOSE=1 every mark is printed with the monotonic clock in ms,
// to line up with `perf record -k CLOCK_MONOTONIC`.
//
// Each step also gives the page's own requests as Resource Timing has them.
// OVRIN_TOUCH_DETAIL=1 adds, for the counted loops, the frame intervals
// around each touch (see touch-guest.mjs) and the run-queue wait of the
// service's threads and of the window's UI thread before each of their runs
// (`perf sched record`, root), and puts every sample in the RESULT line for
// pooling across runs (touch-ab.mjs).
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const BUILD = process.env.OVRIN_BUILD_DIR || path.join(SOURCE, "build");
process.env.OVRIN_SOURCE_DIR ||= SOURCE;
process.env.OVRIN_BIN ||= path.join(BUILD, "ovrin");
process.env.OVRIN_BUILD_DIR = BUILD;
const { startDevcloud } = await import("../../tests/e2e/lib/harness.mjs");
const { Display } = await import("../../tests/window/support/x.mjs");
const { probedPage } = await import("../page/probe.mjs");
const { touchGuest } = await import("./touch-guest.mjs");
const { benchFolders, chromiumKioskArgs, screenChanges, sharedHugePages, sleep, start, stop, tree, waitFor } = await import("./procs.mjs");

const LOOPS = Number(process.argv[2] || 20);
const RUNS = ["window idle", "chromium idle", "window loaded", "chromium loaded"];
const only = process.argv.slice(3);
for (const r of only) if (!RUNS.includes(r)) throw new Error(`unknown run "${r}": one of ${RUNS.join(", ")}`);
const PAGE = path.resolve(process.env.OVRIN_TOUCH_WEB || path.join(SOURCE, "web"));
const CHROMIUM = process.env.OVRIN_CHROMIUM || "/usr/bin/chromium";
const TAP = process.env.OVRIN_TOUCH_TAP || path.join(BUILD, "bench", "touch_tap");
// The first loop warms caches (menu pictures, the engines' code): not counted.
const WARM_LOOPS = 1;
const DETAIL = process.env.OVRIN_TOUCH_DETAIL === "1";
// OVRIN_TOUCH_HOLD_MS=<ms>: each touch keeps the button down that long, as a
// finger does, and the time runs from its release (when a click happens).
// The CPU columns still count from the press: the pressed look's drawing
// during the hold is part of what the touch costs.
const HOLD_MS = Number(process.env.OVRIN_TOUCH_HOLD_MS || 0);
const SCREEN = { width: 1080, height: 1920 };
const SCREEN_PIXELS = SCREEN.width * SCREEN.height;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "ovrin-bench-touch-"));
const cloud = await startDevcloud();
const procs = [];

// ---- the page's side: where to touch, and when the result was painted ----
let onMark = () => {};
const ctl = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  res.setHeader("Access-Control-Allow-Origin", "*");
  res.end();
  onMark(url.pathname.slice(1), Object.fromEntries(url.searchParams));
});
await new Promise((r) => ctl.listen(0, "127.0.0.1", r));
const CTL = `http://127.0.0.1:${ctl.address().port}`;

const web = probedPage(
  PAGE,
  path.join(tmp, "web"),
  touchGuest
    .toString()
    .replace("@CTL@", CTL)
    .replace("@LOOPS@", String(LOOPS + WARM_LOOPS))
    .replace("@DETAIL@", DETAIL ? "1" : "0")
);
const baseEnv = { ...benchFolders(tmp), OVRIN_CLOUD: cloud.url, OVRIN_WEB_DIR: web, OVRIN_LISTEN: "127.0.0.1:0" };

async function service(extra = {}) {
  const p = start(process.env.OVRIN_BIN, [], { ...baseEnv, BROWSER: "true", ...extra });
  procs.push(p);
  const base = await waitFor("the service", () => p.log.match(/Ovrin \S+: (http:\/\/127\.0\.0\.1:\d+) /)?.[1], 20000);
  return { p, base };
}

// The touch tool on a display: send a line, read its answer.
function toucher(display) {
  const p = spawn(TAP, [], { env: { ...process.env, DISPLAY: display }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = readline.createInterface({ input: p.stdout });
  const waiting = [];
  lines.on("line", (l) => waiting.shift()?.(l));
  const ask = (cmd) =>
    new Promise((resolve) => {
      waiting.push(resolve);
      p.stdin.write(cmd + "\n");
    });
  const gone = new Promise((r) => p.once("exit", r));
  // End of input ends it; a tool stuck in the X server is killed.
  const close = async () => {
    p.stdin.end();
    const t = setTimeout(() => p.kill("SIGKILL"), 5000);
    await gone;
    clearTimeout(t);
  };
  return { ask, close };
}

// CPU time in ns of every thread of these processes and their children, by
// process name (schedstat: nanoseconds, where stat counts 10 ms ticks).
function cpuByName(roots) {
  const out = {};
  for (const { pid, comm } of roots.flatMap((r) => tree(r))) {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone meanwhile
    }
    for (const t of tasks) {
      try {
        out[comm] = (out[comm] || 0) + Number(fs.readFileSync(`/proc/${pid}/task/${t}/schedstat`, "utf8").split(" ")[0]);
      } catch {
        // gone meanwhile
      }
    }
  }
  return out;
}

// The whole machine's scheduler events from now until the returned function
// is called; that function gives the run-queue waits (ms) of the given
// process's threads: "ui" for its main thread, "service" for the threads
// it started without a name of their own (the listener's), as `perf sched
// timehist` reports them.
function schedRecorder(file) {
  const p = spawn("perf", ["sched", "record", "-a", "-o", file], { stdio: ["ignore", "ignore", "pipe"] });
  let err = "";
  p.stderr.on("data", (b) => (err += b));
  const gone = new Promise((r) => p.once("exit", r));
  return async (pid, comm) => {
    p.kill("SIGINT");
    await gone;
    const out = await new Promise((resolve, reject) => {
      const t = spawn("perf", ["sched", "timehist", "-i", file, "-p", String(pid)], { stdio: ["ignore", "pipe", "ignore"] });
      let text = "";
      t.stdout.on("data", (b) => (text += b));
      // "close", not "exit": the report is read to its end first.
      t.once("close", (code) => (code === 0 ? resolve(text) : reject(new Error(`perf sched timehist: ${code} ${err}`))));
    });
    fs.rmSync(file, { force: true });
    const waits = { ui: [], service: [] };
    for (const line of out.split("\n")) {
      // "name[tid/pid]", or "name[pid]" for a process's main thread.
      const m = line.match(/\s(\S+)\[(\d+)(?:\/(\d+))?\]\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s*$/);
      if (!m || Number(m[3] ?? m[2]) !== pid) continue;
      if (Number(m[2]) === pid) waits.ui.push(Number(m[5]));
      else if (m[1] === comm) waits.service.push(Number(m[5]));
    }
    return waits;
  };
}

const monoMs = () => (Number(process.hrtime.bigint()) / 1e6).toFixed(1);

// Runs the loops on one contender; the latencies per step, in ms.
async function contender(name, launch) {
  const display = await Display.start(SCREEN);
  const tap = toucher(display.name);
  const shown = screenChanges(TAP, display.name);
  await shown.watching;
  if (HOLD_MS > 0) await tap.ask(`hold ${HOLD_MS} 0`);
  const steps = {};
  let sentAt = 0;
  let loop = 0;
  let screen = null;
  let failure = null;
  let roots = [];
  let cpuAtTap = {};
  let schedStop = null;
  let sched = null;
  let last = null;
  const ended = new Promise((resolve) => {
    onMark = async (kind, q) => {
      if (process.env.OVRIN_TOUCH_VERBOSE) console.error(monoMs(), name, kind, JSON.stringify(q));
      if (kind === "ready") screen = q;
      else if (kind === "target") {
        if (DETAIL && !schedStop && loop === WARM_LOOPS && q.step.startsWith("welcome")) schedStop = schedRecorder(path.join(tmp, `sched-${Date.now()}.data`));
        await tap.ask(`move ${q.x} ${q.y}`);
        await sleep(150);
        cpuAtTap = cpuByName(roots);
        sentAt = Number(await tap.ask(`tap ${q.x} ${q.y}`)) / 1000;
        if (process.env.OVRIN_TOUCH_VERBOSE) console.error(monoMs(), name, "tapped", q.step);
      } else if (kind === "painted") {
        const cpu = cpuByName(roots);
        if (q.step.startsWith("welcome")) loop += 1;
        if (loop > WARM_LOOPS) {
          const s = (steps[q.step] ||= { sent: [], click: [], cpu: {}, requests: {}, frames: [], marks: [] });
          s.sent.push(Number(q.paint) - sentAt);
          s.marks.push([sentAt, Number(q.paint)]);
          s.click.push(Number(q.click));
          for (const [comm, ns] of Object.entries(cpu)) (s.cpu[comm] ||= []).push((ns - (cpuAtTap[comm] || 0)) / 1e6);
          for (const r of (q.rt || "").split(",").filter(Boolean)) {
            const [k, ms] = r.split(":");
            (s.requests[k] ||= []).push(Number(ms));
          }
          last = s;
        } else last = null;
      } else if (kind === "frames") {
        last?.frames.push(...q.gaps.split(",").filter(Boolean).map(Number));
      } else if (kind === "end") resolve();
      else if (kind === "fail") {
        failure = q.why;
        resolve();
      }
    };
  });
  // The time limit's timer is cleared when the run ends: a pending timer
  // would keep this process alive for up to its whole length after the table.
  let limit;
  const timedOut = new Promise((resolve) => {
    limit = setTimeout(() => resolve((failure ||= "timed out")), 120000 + LOOPS * 60000);
  });
  let stopAll = null;
  try {
    const launched = await launch(display.name);
    stopAll = launched.stop;
    roots = [...launched.pids, display.server.pid];
    await Promise.race([ended, timedOut]);
    if (schedStop) sched = await schedStop(launched.servicePid, path.basename(process.env.OVRIN_BIN).slice(0, 15));
  } finally {
    clearTimeout(limit);
    onMark = () => {};
    await tap.close();
    // The last touch's frame may still be on its way to the screen.
    await sleep(500);
    await shown.close();
    // The frame reached the screen with the first change drawn there after
    // the page had produced it. Where the window drew it before the page's
    // task after the frame ran, the first change after is the next touch's
    // (each waits SETTLE_MS, 600 ms, after a paint): not counted.
    // What it drew on the way, from the touch to that change, is given in
    // screens (1 = every pixel of the screen once).
    for (const s of Object.values(steps)) {
      const screen = s.marks.map(([sent, paint]) => paint - sent + shown.shownAfter(paint, 500));
      s.screen = screen.filter(Number.isFinite);
      s.unseen = screen.length - s.screen.length;
      s.drawn = s.marks.map(([sent], i) => (Number.isFinite(screen[i]) ? shown.drawn(sent, sent + screen[i]) / SCREEN_PIXELS : NaN)).filter(Number.isFinite);
    }
    await stopAll?.();
    await display.stop();
  }
  if (failure) throw new Error(`${name}: ${failure}`);
  return { screen, steps, sched };
}

// The engine's own switches (JSC_*, WEBKIT_*, Malloc) reach the window and
// its web process, for trying a setting without a build.
const engineEnv = () => Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(JSC_|WEBKIT_|Malloc$)/.test(k)));

const windowRun = async (disp) => {
  const p = start(process.env.OVRIN_BIN, [], { ...baseEnv, ...engineEnv(), DISPLAY: disp });
  procs.push(p);
  return { pids: [p.pid], servicePid: p.pid, stop: () => stop(p) };
};

const chromiumRun = async (disp) => {
  const svc = await service();
  const profile = fs.mkdtempSync(path.join(tmp, "chromium-"));
  const p = start(CHROMIUM, chromiumKioskArgs(`${svc.base}/`, profile), { ...baseEnv, DISPLAY: disp });
  procs.push(p);
  return {
    pids: [p.pid, svc.p.pid],
    servicePid: svc.p.pid,
    stop: async () => {
      await stop(p);
      await stop(svc.p);
    },
  };
};

function busy(n) {
  return Array.from({ length: n }, () => spawn("sh", ["-c", "while :; do :; done"], { stdio: "ignore", detached: true }));
}

const pct = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
// Per loop, the sum over the processes' rows.
const sumRows = (byComm) => Object.values(byComm).reduce((acc, xs) => xs.map((x, i) => x + (acc[i] || 0)), []);
const summary = (xs) => ({ n: xs.length, median: pct(xs, 0.5), p95: pct(xs, 0.95), max: Math.max(...xs) });

const result = { loops: LOOPS, holdMs: HOLD_MS, cpus: os.cpus().length, runs: {} };
const loadBefore = os.loadavg();
try {
  const pairing = await service();
  const res = await fetch(pairing.base + "/local/pair", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code: cloud.codes[0] }),
  });
  if (res.status !== 200) throw new Error(`pairing: ${res.status} ${await res.text()}`);
  await stop(pairing.p);
  await cloud.config({ paidAfter: 1, paymentOutcome: "PAID" });
  for (const load of ["idle", "loaded"]) {
    for (const [name, launch] of [
      ["window", windowRun],
      ["chromium", chromiumRun],
    ]) {
      if (only.length && !only.includes(`${name} ${load}`)) continue;
      const hogs = load === "loaded" ? busy(2) : [];
      try {
        const r = await contender(`${name} ${load}`, launch);
        result.runs[`${name} ${load}`] = {
          screen: r.screen,
          steps: Object.fromEntries(
            Object.entries(r.steps).map(([k, v]) => [
              k,
              {
                sent: summary(v.sent),
                screen: { ...summary(v.screen), unseen: v.unseen },
                drawn: summary(v.drawn),
                click: summary(v.click),
                cpu: Object.fromEntries(Object.entries(v.cpu).map(([c, xs]) => [c, pct(xs, 0.5)])),
                cpuTotal: summary(sumRows(v.cpu)),
                requests: Object.fromEntries(Object.entries(v.requests).map(([kind, xs]) => [kind, summary(xs)])),
                ...(DETAIL ? { samples: { sent: v.sent, requests: v.requests, frames: v.frames } } : {}),
              },
            ])
          ),
          ...(r.sched ? { sched: r.sched } : {}),
        };
      } finally {
        for (const h of hogs) process.kill(-h.pid, "SIGKILL");
      }
    }
  }
} finally {
  for (const p of procs) await stop(p);
  await cloud.stop();
  ctl.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const hugePages = sharedHugePages();
const f = (x) => x.toFixed(1);
console.log(
  `touch to paint, page ${PAGE}, ${LOOPS} loops each after ${WARM_LOOPS} warm-up, ${result.cpus} CPUs, load before ${loadBefore.map((x) => x.toFixed(2)).join(" ")}, shared memory huge pages ${hugePages}; ${HOLD_MS > 0 ? `touches held ${HOLD_MS} ms, times from the release` : "touches released at once, times from the press"}`
);
for (const [run, r] of Object.entries(result.runs)) {
  console.log(
    `\n${run} (page ${r.screen.width}x${r.screen.height} at ${r.screen.ratio}): step | median | p95 | max (ms from the touch sent to the page's frame) | median / p95 to the screen | screens drawn on the way, median | p95 from the page's click handler | CPU ms median: all (the three busiest)`
  );
  for (const [step, s] of Object.entries(r.steps)) {
    const top = Object.entries(s.cpu)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 3)
      .map(([c, ms]) => `${c} ${f(ms)}`);
    console.log(
      `  ${step} | ${f(s.sent.median)} | ${f(s.sent.p95)} | ${f(s.sent.max)} | ${s.screen.n ? `${f(s.screen.median)} / ${f(s.screen.p95)}` : "—"}${s.screen.unseen ? ` (${s.screen.unseen} unseen)` : ""} | ${s.drawn.n ? s.drawn.median.toFixed(2) : "—"} | ${f(s.click.p95)} | ${f(s.cpuTotal.median)} (${top.join(", ")})`
    );
  }
  const byKind = Object.entries(r.steps)
    .flatMap(([step, s]) => Object.entries(s.requests).map(([kind, x]) => `${step}: ${kind} ${x.n} × ${f(x.median)} / ${f(x.p95)}`))
    .join("; ");
  console.log(`  the page's requests, median / p95 ms: ${byKind || "none"}`);
}
console.log("RESULT " + JSON.stringify({ ...result, loadBefore, sharedHugePages: hugePages }));
