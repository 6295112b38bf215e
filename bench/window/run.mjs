// The kiosk window against Chromium's kiosk mode, and the long day.
//
//   node bench/window/run.mjs compare [loops=20]
//   node bench/window/run.mjs longday [loops=500] [every=10]
//   node bench/window/run.mjs counts [loops=300] [every=50]
//
// Same machine, same stand-in back office, same kiosk service and the same
// page bytes (a copy with bench/page's probe and the in-page guest of
// autopilot.mjs, served through OVRIN_WEB_DIR), each on its own Xvfb screen
// of 1080x1920. "compare" starts the kiosk window (`ovrin`, which serves the
// page and shows it), then the service alone with `chromium --kiosk --app=…`
// on its address. Time to the first painted page: from the exec of the
// program that shows the page to the moment the welcome screen's second
// animation frame began (so its first frame was drawn), as the page reports
// it in wall-clock time. Memory: the sum of Pss in /proc/PID/smaps_rollup
// over the whole process tree, 3 s after that paint and right after the
// guest loops. "longday" runs the window alone and samples along the way.
// "counts" runs the same guest in headless Chromium and, every `every`
// loops, collects garbage and reads the page's own counts through the
// DevTools protocol (nodes, listeners, documents, script heap): counts that
// climb mean the page holds something per loop, flat ones that a growing
// web process is the engine's.
//
// OVRIN_WEBVIEW_MODULE=<file> runs the window with another build of the web
// view module (copied beside a copy of the executable), for before/after.
// OVRIN_BENCH_PAID_AFTER=<polls> makes every guest wait for the QR's payment;
// OVRIN_BENCH_MENU_ITEMS=<n> serves a generated menu of n items.
// OVRIN_BENCH_PAUSE_MS=<ms> leaves that long between one guest and the next.
// Prints a human summary and a last line "RESULT {json}" for bench.py.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD = process.env.OVRIN_BUILD_DIR || path.join(SOURCE, 'build');
process.env.OVRIN_SOURCE_DIR ||= SOURCE;
process.env.OVRIN_BIN ||= path.join(BUILD, 'ovrin');
process.env.OVRIN_BUILD_DIR = BUILD;
const { startDevcloud, launchBrowser } = await import('../../tests/e2e/lib/harness.mjs');
const { Display } = await import('../../tests/window/support/x.mjs');
const { probedPage } = await import('../page/probe.mjs');
const { autopilot } = await import('./autopilot.mjs');
const { benchFolders, sleep, start, stop, tree, waitFor } = await import('./procs.mjs');

const mode = process.argv[2] || 'compare';
const PAUSE_MS = Number(process.env.OVRIN_BENCH_PAUSE_MS || 0);
const LOOPS = Number(process.argv[3] || { longday: 500, counts: 300 }[mode] || 20);
const EVERY = Number(process.argv[4] || (mode === 'counts' ? 50 : 10));
const CHROMIUM = process.env.OVRIN_CHROMIUM || '/usr/bin/chromium';

const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;

// A figure (PSS, or private anonymous memory: what a heap that grows shows
// as) summed by process name, for the samples.
const byName = (procs, figure = 'pss') => procs.reduce((m, p) => ((m[p.comm] = (m[p.comm] || 0) + p[figure]), m), {});

function pssKiB(roots) {
  let sum = 0;
  const procs = [];
  for (const pid of roots.flatMap((r) => tree(r).map((p) => p.pid))) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const pss = Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
      const anon = Number(rollup.match(/^Anonymous:\s+(\d+)/m)?.[1] || 0);
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      sum += pss;
      procs.push({ pid, comm, pss, anon });
    } catch {
      // gone meanwhile, or a zombie
    }
  }
  return { total: sum, procs };
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-window-'));
const cloud = await startDevcloud();
const procs = [];
const displays = [];
const result = { mode, loops: LOOPS, runs: {} };

// The page's marks as the back office recorded them since the last clear.
async function marks() {
  const out = { paint: null, loop: 0 };
  for (const r of await cloud.requests()) {
    const q = r.query || r.url || '';
    const paint = q.match(/mark=paint&at=(\d+)/);
    if (paint) out.paint = Number(paint[1]);
    const loop = q.match(/mark=loop&n=(\d+)/);
    if (loop) out.loop = Math.max(out.loop, Number(loop[1]));
  }
  return out;
}

// Data and runtime folders; paired once by a service without a display, so
// that every later start finds a paired kiosk.
const web = probedPage(path.join(SOURCE, 'web'), path.join(tmp, 'web'), autopilot.toString().replace('@LOOPS@', String(LOOPS)).replace('@PAUSE@', String(PAUSE_MS)));
const baseEnv = { ...benchFolders(tmp), OVRIN_CLOUD: cloud.url, OVRIN_WEB_DIR: web, OVRIN_LISTEN: '127.0.0.1:0' };

async function service() {
  const p = start(process.env.OVRIN_BIN, [], { ...baseEnv, BROWSER: 'true' });
  procs.push(p);
  const base = await waitFor('the service', () => p.log.match(/Ovrin \S+: (http:\/\/127\.0\.0\.1:\d+) /)?.[1], 20000);
  return { p, base };
}

// The window's executable, or a copy of it beside another web view module.
function windowBinary() {
  const mod = process.env.OVRIN_WEBVIEW_MODULE;
  if (!mod) return process.env.OVRIN_BIN;
  const dir = path.join(tmp, 'variant');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(process.env.OVRIN_BIN, path.join(dir, 'ovrin'));
  fs.copyFileSync(mod, path.join(dir, 'ovrin-webview.so'));
  fs.chmodSync(path.join(dir, 'ovrin'), 0o755);
  return path.join(dir, 'ovrin');
}

// Runs one contender to its first paint and through the loops; memory
// samples at the paint (+3 s) and every `every` loops.
async function contender(name, launch, every) {
  await cloud.clearRequests();
  const display = await Display.start({ width: 1080, height: 1920 });
  displays.push(display);
  const { roots, at, stopAll, serviceRoot } = await launch(display.name);
  // Chromium needs the kiosk service beside it; the window holds it inside.
  const service = () => (serviceRoot ? pssKiB([serviceRoot]).total : 0);
  const m0 = await waitFor(`${name}: first paint`, async () => (await marks()).paint && (await marks()), 120000);
  const paintMs = m0.paint - at;
  await sleep(3000);
  const first = pssKiB(roots());
  const samples = [{ loop: 0, pss: first.total, by: byName(first.procs), anon: byName(first.procs, 'anon') }];
  const afterWelcome = pssKiB(roots());
  const serviceAfterWelcome = service();
  let next = every;
  const started = Date.now();
  // The back office's log, read as it goes (it keeps the last 5000): the
  // menus fetched, so a long day shows its minute refreshes were running.
  let seq = 0;
  let menus = 0;
  const menusSoFar = async () => {
    for (const r of await cloud.admin('GET', `/_admin/requests?since=${seq}`)) {
      seq = Math.max(seq, r.seq);
      if (r.method === 'GET' && r.path.startsWith('/api/v1/menu')) menus += 1;
    }
    return menus;
  };
  while (next <= LOOPS) {
    const target = next;
    await waitFor(`${name}: loop ${target}`, async () => (await marks()).loop >= target, 120000 + (20000 + PAUSE_MS) * every);
    const now = pssKiB(roots());
    samples.push({ loop: target, pss: now.total, by: byName(now.procs), anon: byName(now.procs, 'anon'), at: Date.now() - started, menus: await menusSoFar() });
    if (mode === 'longday') console.log(`loop ${target}: ${((Date.now() - started) / 60000).toFixed(1)} min, menus fetched ${menus}, private anonymous ${Object.entries(byName(now.procs, 'anon')).map(([c, k]) => `${c} ${mib(k)}`).join(', ')}`);
    if (next === LOOPS) break;
    next = Math.min(LOOPS, next + every);
  }
  const afterLoops = pssKiB(roots());
  const serviceAfterLoops = service();
  await stopAll();
  await display.stop();
  return { paintMs, afterWelcome, afterLoops, serviceAfterWelcome, serviceAfterLoops, samples, loopsSeconds: (Date.now() - started) / 1000 };
}

// The engine's own switches (JSC_*, WEBKIT_*, Malloc) reach the window and its web
// processes when set for the bench; OVRIN_BENCH_WINDOW_LOG names a file that
// receives the window's standard error (its log, and the engine's).
const engineEnv = () => Object.fromEntries(Object.entries(process.env).filter(([k]) => /^(JSC_|WEBKIT_|Malloc$)/.test(k)));

const windowRun = (disp) => {
  const p = start(windowBinary(), [], { ...baseEnv, ...engineEnv(), DISPLAY: disp });
  procs.push(p);
  if (process.env.OVRIN_BENCH_WINDOW_LOG) p.stderr.pipe(fs.createWriteStream(process.env.OVRIN_BENCH_WINDOW_LOG));
  return { roots: () => [p.pid], at: p.at, stopAll: () => stop(p) };
};

// The guest in headless Chromium, with the page's counts after a collection.
async function counts() {
  const svc = await service();
  await cloud.clearRequests();
  const browser = await launchBrowser();
  const out = [];
  try {
    const page = await (await browser.newContext({ viewport: { width: 1080, height: 1920 } })).newPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const sample = async (loop) => {
      await cdp.send('HeapProfiler.collectGarbage');
      const { metrics } = await cdp.send('Performance.getMetrics');
      const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
      const row = { loop, nodes: m.Nodes, listeners: m.JSEventListeners, documents: m.Documents, frames: m.Frames,
        heapMiB: +(m.JSHeapUsedSize / 1048576).toFixed(2), layoutObjects: m.LayoutObjects };
      out.push(row);
      console.log(JSON.stringify(row));
    };
    await page.goto(svc.base + '/');
    await waitFor('first paint', async () => (await marks()).paint, 120000);
    await sample(0);
    for (let n = EVERY; n <= LOOPS; n += EVERY) {
      await waitFor(`loop ${n}`, async () => (await marks()).loop >= n, 120000 + 20000 * EVERY);
      await sample(n);
    }
  } finally {
    await browser.close();
    await stop(svc.p);
  }
  return out;
}

try {
  const pairing = await service();
  const res = await fetch(pairing.base + '/local/pair', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code: cloud.codes[0] }),
  });
  if (res.status !== 200) throw new Error(`pairing: ${res.status} ${await res.text()}`);
  await stop(pairing.p);
  // The guest pays at once unless told otherwise; a number of polls first
  // shows the QR each loop (3 s a poll), a generated menu of N items the
  // cost of a restaurant's whole menu.
  const menuItems = Number(process.env.OVRIN_BENCH_MENU_ITEMS || 0);
  await cloud.config({ paidAfter: Number(process.env.OVRIN_BENCH_PAID_AFTER || 0), paymentOutcome: 'PAID', ...(menuItems ? { menuItems } : {}) });

  if (mode === 'compare') {
    result.runs.window = await contender('window', async (disp) => windowRun(disp), LOOPS);
    result.runs.chromium = await contender('chromium', async (disp) => {
      const svc = await service();
      const profile = fs.mkdtempSync(path.join(tmp, 'chromium-'));
      // Root cannot run Chromium's sandbox; the rest is what `--kiosk --app` starts with.
      const p = start(CHROMIUM, ['--kiosk', `--app=${svc.base}/`, `--user-data-dir=${profile}`, '--no-sandbox',
        '--no-first-run', '--no-default-browser-check', '--password-store=basic'], { ...baseEnv, DISPLAY: disp });
      procs.push(p);
      return {
        roots: () => [p.pid],
        serviceRoot: svc.p.pid,
        at: p.at,
        stopAll: async () => {
          await stop(p);
          await stop(svc.p);
        },
        svc,
      };
    }, LOOPS);
  } else if (mode === 'counts') {
    result.counts = await counts();
  } else {
    result.runs.window = await contender('window', async (disp) => windowRun(disp), EVERY);
  }
} finally {
  for (const p of procs) await stop(p);
  for (const d of displays) await d.stop().catch(() => {});
  await cloud.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}

for (const [name, r] of Object.entries(result.runs)) {
  console.log(`${name}: first paint ${r.paintMs} ms after exec; PSS after welcome ${mib(r.afterWelcome.total)}, after ${LOOPS} loops ${mib(r.afterLoops.total)} (${r.loopsSeconds.toFixed(0)} s of loops)`);
  if (r.serviceAfterLoops) console.log(`  plus the kiosk service it needs: ${mib(r.serviceAfterWelcome)} after welcome, ${mib(r.serviceAfterLoops)} after the loops`);
  console.log(`  processes after the loops: ${r.afterLoops.procs.map((p) => `${p.comm} ${mib(p.pss)}`).join(', ')}`);
}
console.log('RESULT ' + JSON.stringify(result));
