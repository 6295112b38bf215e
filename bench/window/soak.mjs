// The fault soak: the long day with everything a day throws at the kiosk.
//
//   node bench/window/soak.mjs [loops=500] [every=25]
//
// The kiosk window (`ovrin` with a display, under Xvfb, WebKitGTK) runs under
// a stand-in companion box and against the stand-in back office (two
// ovrin-devcloud processes: the box can then be restarted while the cloud
// keeps its records). Its data folder is a small tmpfs of its own, so a full
// disk is a real one. The in-page guest of soak-guest.mjs runs `loops`
// guests; between and during them faults come at random, one at a time:
//
//   5xx       the cloud answers 500/502/503/504 on one route (or all)
//   reset     the cloud drops the connection on one route (or all)
//   timeout   the cloud does not answer within the kiosk's 30 s on one route
//   slow      every cloud call takes 5 to 20 s
//   webkill   the page's process (WebKitWebProcess) is killed
//   box       the companion box is killed and started again on its port;
//             every other time the cloud also refuses the kiosk's token
//             meanwhile, so the kiosk needs the box to pair again
//   diskfull  the data folder's disk is full for a while; every other time
//             the token is refused meanwhile, so the kiosk must save a new
//             pairing to a full disk
//   clock     the page's wall clock steps an hour forward, or back again
//
// A fault "clears" when the cause is gone: the route answers again (for a
// delay, once the last delayed exchange has ended, by the kiosk's own 30 s
// limit at most), the box is back, the disk has room, or at once (webkill,
// clock); the next fault waits for that. A loop is hit by a fault that was
// active between the end of the loop before it and its own end; it failed
// when it ended more than 30 s after the last fault that hit it cleared, or
// when its guest gave up.
//
// Checked from the stand-in's own records and the machine: paid orders per
// guest (at most one), cancels asked for orders that ended paid (none),
// kiosk.json parsable during and after every disk fault and at the end, the
// service's resident memory and open files and the web process's PSS every
// `every` loops. Needs root for the tmpfs; without it the disk faults are
// left out (said in the output).
//
// OVRIN_SOAK_SEED=<n> repeats a run's faults; every OVRIN_SOAK_QR_EVERY-th
// guest (default 3) waits on the QR for OVRIN_BENCH_PAID_AFTER polls of 3 s
// (default 1), the others are paid at once; OVRIN_SOAK_WARMUP=<loops>
// (default 10) clean loops before the first fault.
// Prints a summary and a last line "RESULT {json}"; OVRIN_SOAK_PROGRESS=<file>
// receives the same record after every loop, for a look during a long run.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const BUILD = process.env.OVRIN_BUILD_DIR || path.join(SOURCE, 'build');
process.env.OVRIN_SOURCE_DIR ||= SOURCE;
process.env.OVRIN_BIN ||= path.join(BUILD, 'ovrin');
process.env.OVRIN_BUILD_DIR = BUILD;
const { startDevcloud } = await import('../../tests/e2e/lib/harness.mjs');
const { Display } = await import('../../tests/window/support/x.mjs');
const { probedPage } = await import('../page/probe.mjs');
const { soakGuest } = await import('./soak-guest.mjs');
const { sleep, start, stop, tree, waitFor } = await import('./procs.mjs');

const LOOPS = Number(process.argv[2] || 500);
const EVERY = Number(process.argv[3] || 25);
const WARMUP = Number(process.env.OVRIN_SOAK_WARMUP || 10);
const PAID_AFTER = Number(process.env.OVRIN_BENCH_PAID_AFTER || 1);
const QR_EVERY = Number(process.env.OVRIN_SOAK_QR_EVERY || 3);
const PAUSE_MS = 1000;
const GRACE_MS = 30000;
// The kiosk gives up on a cloud exchange after this long.
const KIOSK_LIMIT_MS = 30000;
const BOX_SECRET = 'soak-box-secret';
const BOX_TOKEN = 'soak-box-token';
const KINDS = ['5xx', 'reset', 'timeout', 'slow', 'webkill', 'box', 'diskfull', 'clock'];
const ROUTES = [
  '/api/v1/menu',
  '/api/v1/organization',
  '/api/v1/orders',
  '/api/v1/orders/*',
  '/api/v1/sessions',
  '/api/v1/payments',
  '/api/v1/payments/*',
  '/api/v1/devices/tesvo-pair',
  '/api/v1/*',
];

// A small seeded generator, so a run's faults can be repeated.
let seed = Number(process.env.OVRIN_SOAK_SEED || Date.now() % 100000);
const SEED = seed;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const between = (lo, hi) => Math.round(lo + random() * (hi - lo));
const pick = (list) => list[Math.floor(random() * list.length)];

const webProcesses = (root) => tree(root).filter((p) => p.comm.startsWith('WebKitWebProces'));

function sample(root, loop) {
  const status = fs.readFileSync(`/proc/${root}/status`, 'utf8');
  const rssKiB = Number(status.match(/^VmRSS:\s+(\d+)/m)[1]);
  const fds = fs.readdirSync(`/proc/${root}/fd`).length;
  let webPssKiB = 0;
  for (const p of webProcesses(root)) {
    try {
      webPssKiB += Number(fs.readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return { loop, at: Date.now(), rssKiB, fds, webPssKiB };
}

// Growth per 100 loops by least squares.
function slope(points) {
  if (points.length < 3) return null;
  const n = points.length;
  const mx = points.reduce((s, p) => s + p[0], 0) / n;
  const my = points.reduce((s, p) => s + p[1], 0) / n;
  const num = points.reduce((s, p) => s + (p[0] - mx) * (p[1] - my), 0);
  const den = points.reduce((s, p) => s + (p[0] - mx) ** 2, 0);
  return den ? (num / den) * 100 : null;
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-soak-'));
const dataDir = path.join(tmp, 'data');
fs.mkdirSync(dataDir);
let tmpfs = false;
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=48m,mode=0700', 'tmpfs', dataDir], { stdio: 'ignore' });
  tmpfs = true;
} catch {
  console.log('soak: no tmpfs could be mounted (not root?): the disk-full faults are left out');
}
const kinds = tmpfs ? KINDS : KINDS.filter((k) => k !== 'diskfull');

// ---- the stand-ins ----
const cloud = await startDevcloud(['--box-secret', BOX_SECRET]);
let box = await startDevcloud(['--box-secret', BOX_SECRET]);
const boxListen = new URL(box.url).host;
const configureBox = () => box.config({ boxToken: BOX_TOKEN });
await configureBox();
await cloud.config({ paidAfter: PAID_AFTER, paymentOutcome: 'PAID', boxToken: BOX_TOKEN });

// ---- the runner's own port: the guest's control and marks ----
const loops = new Map(); // n -> { n, start, end, how }
let lastEnded = 0;
let openLoop = 0;
let offsetMs = 0;
let loads = 0;
let lastMarkAt = Date.now();
const ctl = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  res.setHeader('Access-Control-Allow-Origin', '*');
  res.setHeader('Cache-Control', 'no-store');
  if (url.pathname === '/ctl') {
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ next: lastEnded + 1, open: openLoop, offsetMs }));
    return;
  }
  if (url.pathname === '/mark') {
    lastMarkAt = Date.now();
    const q = Object.fromEntries(url.searchParams);
    const n = Number(q.n);
    const at = Number(q.at);
    if (q.kind === 'load') loads += 1;
    if (q.kind === 'start') {
      loops.set(n, { n, start: at, end: 0, how: '' });
      openLoop = n;
      // Set before the guest reaches the payment, seconds later.
      cloud.config({ paidAfter: n % QR_EVERY === 0 ? PAID_AFTER : 0 }).catch(() => {});
    }
    if (q.kind === 'end' && loops.has(n) && !loops.get(n).end) {
      Object.assign(loops.get(n), { end: at, how: q.how });
      lastEnded = Math.max(lastEnded, n);
      if (openLoop === n) openLoop = 0;
    }
  }
  res.end();
});
await new Promise((r) => ctl.listen(0, '127.0.0.1', r));
const CTL = `http://127.0.0.1:${ctl.address().port}`;

// The cloud's requests, read piece by piece: the orders placed and the
// cancels asked for.
let seq = 0;
const orderPosts = [];
const cancels = [];
async function readCloudLog() {
  const got = await cloud.admin('GET', `/_admin/requests?since=${seq}`);
  for (const r of got) {
    seq = Math.max(seq, r.seq);
    if (r.method === 'POST' && r.path === '/api/v1/orders') orderPosts.push(r.at);
    const m = r.path.match(/^\/api\/v1\/orders\/([^/]+)\/cancel$/);
    if (r.method === 'POST' && m) cancels.push({ id: decodeURIComponent(m[1]), at: r.at });
  }
}

const web = probedPage(
  path.join(SOURCE, 'web'),
  path.join(tmp, 'web'),
  soakGuest.toString().replace('@CTL@', CTL).replace('@LOOPS@', String(LOOPS)).replace('@PAUSE@', String(PAUSE_MS))
);
const runtime = path.join(tmp, 'run');
fs.mkdirSync(runtime, { mode: 0o700 });
fs.mkdirSync(path.join(tmp, 'home'));
const display = await Display.start({ width: 1080, height: 1920 });
const kiosk = start(process.env.OVRIN_BIN, [], {
  PATH: process.env.PATH,
  HOME: path.join(tmp, 'home'),
  XDG_DATA_HOME: path.join(tmp, 'home', '.local', 'share'),
  XDG_RUNTIME_DIR: runtime,
  DISPLAY: display.name,
  OVRIN_CLOUD: cloud.url,
  OVRIN_WEB_DIR: web,
  OVRIN_LISTEN: '127.0.0.1:0',
  TESVO_API: `${box.url}/box`,
  TESVO_APP_SECRET: BOX_SECRET,
  TESVO_DATA_DIR: dataDir,
});
const kioskJSON = path.join(dataDir, 'kiosk.json');

// kiosk.json as it is now: parsable, missing, or corrupt.
function kioskFile() {
  let text;
  try {
    text = fs.readFileSync(kioskJSON, 'utf8');
  } catch (e) {
    return e.code === 'ENOENT' ? 'missing' : `unreadable: ${e.code}`;
  }
  try {
    JSON.parse(text);
    return 'ok';
  } catch {
    return `corrupt: ${JSON.stringify(text.slice(0, 80))}`;
  }
}
const fileChecks = [];

// ---- the faults ----
const faults = [];
const routeTurn = { '5xx': 0, reset: 0, timeout: 0 };
const nextRoute = (kind) => ROUTES[(routeTurn[kind] += 1) % ROUTES.length];

async function inject(kind) {
  const f = { kind, detail: '', start: Date.now(), clear: 0 };
  faults.push(f);
  if (kind === '5xx' || kind === 'reset' || kind === 'timeout') {
    const route = nextRoute(kind);
    const rule = { path: route, times: -1 };
    if (kind === '5xx') rule.status = pick([500, 502, 503, 504]);
    if (kind === 'reset') rule.reset = true;
    if (kind === 'timeout') Object.assign(rule, { status: 0, delayMs: KIOSK_LIMIT_MS + 5000 });
    f.detail = `${route}${rule.status ? ` ${rule.status}` : ''}`;
    await cloud.fail(rule);
    await sleep(between(5000, kind === 'timeout' ? 10000 : 15000));
    await cloud.admin('DELETE', '/_admin/fail');
    f.clear = Date.now() + (kind === 'timeout' ? KIOSK_LIMIT_MS : 0);
  } else if (kind === 'slow') {
    const delay = between(5000, 20000);
    f.detail = `${delay} ms a call`;
    await cloud.fail({ path: '/api/v1/*', times: -1, status: 0, delayMs: delay });
    await sleep(between(15000, 40000));
    await cloud.admin('DELETE', '/_admin/fail');
    f.clear = Date.now() + delay;
  } else if (kind === 'webkill') {
    const victims = webProcesses(kiosk.pid);
    f.detail = `${victims.length} killed`;
    for (const v of victims) {
      try {
        process.kill(v.pid, 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    f.clear = Date.now();
  } else if (kind === 'box') {
    const refuse = faults.filter((x) => x.kind === 'box').length % 2 === 0;
    const down = between(3000, 10000);
    f.detail = `down ${down} ms${refuse ? ', token refused' : ''}`;
    await box.stop();
    if (refuse) await cloud.admin('POST', '/_admin/revoke', {});
    await sleep(down);
    // Its port may take a moment to be free again.
    for (let i = 0; ; i++) {
      try {
        box = await startDevcloud(['--box-secret', BOX_SECRET, '--listen', boxListen]);
        break;
      } catch (e) {
        if (i === 20) throw e;
        await sleep(500);
      }
    }
    await configureBox();
    f.clear = Date.now();
  } else if (kind === 'diskfull') {
    const refuse = faults.filter((x) => x.kind === 'diskfull').length % 2 === 0;
    const hold = between(10000, 25000);
    f.detail = `${hold} ms${refuse ? ', token refused' : ''}`;
    const filler = path.join(dataDir, 'filler');
    const fd = fs.openSync(filler, 'w');
    const chunk = Buffer.alloc(1 << 20, 1);
    try {
      for (;;) fs.writeSync(fd, chunk);
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e;
    }
    try {
      for (;;) fs.writeSync(fd, chunk, 0, 4096);
    } catch (e) {
      if (e.code !== 'ENOSPC') throw e;
    }
    fs.closeSync(fd);
    if (refuse) await cloud.admin('POST', '/_admin/revoke', {});
    const endAt = Date.now() + hold;
    while (Date.now() < endAt) {
      await sleep(1000);
      fileChecks.push({ at: Date.now(), during: true, state: kioskFile() });
    }
    fs.rmSync(filler);
    f.clear = Date.now();
    // Room again: the next refused call pairs and saves afresh.
    await sleep(5000);
    fileChecks.push({ at: Date.now(), during: false, state: kioskFile() });
  } else if (kind === 'clock') {
    offsetMs = offsetMs ? 0 : 3600000;
    f.detail = offsetMs ? 'an hour forward' : 'an hour back';
    f.clear = Date.now();
  }
}

let running = true;
const faultsDone = (async () => {
  await waitFor('the warm-up', async () => lastEnded >= WARMUP || !running, 3600000);
  const order = [];
  // The guest moves lastEnded and the run's end clears running meanwhile.
  for (;;) {
    if (!running || lastEnded >= LOOPS - 5) break;
    if (!order.length) order.push(...[...kinds].sort(() => random() - 0.5));
    // One at a time: a delay's tail (requests still held) ends first.
    const last = faults[faults.length - 1];
    if (last && last.clear > Date.now()) await sleep(last.clear - Date.now());
    await sleep(between(3000, 25000));
    if (!running || lastEnded >= LOOPS - 5) break;
    await inject(order.shift());
  }
})();

// ---- the run ----
const samples = [];
let result;
let failure = null;
try {
  await waitFor(
    'the first loop',
    async () => {
      if (kiosk.exitCode !== null) throw new Error(`the kiosk ended: ${kiosk.log.slice(-2000)}`);
      return lastEnded >= 1;
    },
    180000
  );
  samples.push(sample(kiosk.pid, 0));
  let nextSample = EVERY;
  for (;;) {
    if (lastEnded >= LOOPS) break;
    await sleep(1000);
    await readCloudLog();
    if (kiosk.exitCode !== null || kiosk.signalCode !== null) throw new Error(`the kiosk ended: ${kiosk.log.slice(-2000)}`);
    if (Date.now() - lastMarkAt > 300000) throw new Error(`no guest news for 5 minutes (loop ${openLoop || lastEnded + 1})`);
    if (lastEnded >= nextSample) {
      samples.push(sample(kiosk.pid, lastEnded));
      nextSample += EVERY;
    }
    if (process.env.OVRIN_SOAK_PROGRESS) fs.writeFileSync(process.env.OVRIN_SOAK_PROGRESS, JSON.stringify(report()) + '\n');
  }
  running = false;
  await faultsDone;
  await readCloudLog();
  fileChecks.push({ at: Date.now(), during: false, state: kioskFile() });
  result = report(await cloud.admin('GET', '/_admin/state'));
} catch (e) {
  failure = e;
  running = false;
} finally {
  await stop(kiosk);
  await display.stop().catch(() => {});
  await cloud.stop();
  await box.stop();
  ctl.close();
  if (tmpfs) {
    try {
      execFileSync('umount', [dataDir]);
    } catch {
      // left for the system to clean
    }
  }
  fs.rmSync(tmp, { recursive: true, force: true });
}
if (failure) {
  console.log('soak failed: ' + failure.message);
  if (process.env.OVRIN_SOAK_PROGRESS) console.log(fs.readFileSync(process.env.OVRIN_SOAK_PROGRESS, 'utf8'));
  process.exit(1);
}

// The figures: per fault kind, per loop, the invariants and the samples.
function report(state) {
  const ended = [...loops.values()].filter((l) => l.end);
  const byKind = {};
  for (const k of kinds) byKind[k] = { faults: 0, hit: 0, done: 0, welcome: 0, failed: 0, worstAfterClearS: 0 };
  const failedLoops = [];
  // The faults active between the end of the loop before and the loop's end.
  const hitting = (l) => {
    const before = loops.get(l.n - 1);
    const from = before && before.end ? before.end : l.start;
    return faults.filter((f) => f.clear && f.start <= l.end && f.clear >= from);
  };
  for (const l of ended) {
    const hit = hitting(l);
    if (!hit.length) continue;
    // A loop is judged against the last of its faults to clear: a slow
    // cloud's tail may still be on when the next fault begins.
    const clear = Math.max(...hit.map((f) => f.clear));
    const after = Math.max(0, l.end - clear) / 1000;
    const failed = l.how === 'gaveup' || l.end - clear > GRACE_MS;
    if (failed) failedLoops.push({ n: l.n, kinds: hit.map((f) => `${f.kind} (${f.detail})`), how: l.how, afterClearS: +after.toFixed(1) });
    for (const kind of new Set(hit.map((f) => f.kind))) {
      const row = byKind[kind];
      row.hit += 1;
      row.worstAfterClearS = Math.max(row.worstAfterClearS, +after.toFixed(1));
      if (failed) row.failed += 1;
      else if (l.how === 'done') row.done += 1;
      else row.welcome += 1;
    }
  }
  for (const f of faults) if (f.clear) byKind[f.kind].faults += 1;
  const out = {
    loops: LOOPS,
    ended: ended.length,
    seed: SEED,
    paidAfter: PAID_AFTER,
    qrEvery: QR_EVERY,
    tmpfs,
    loads,
    endings: ended.reduce((m, l) => ((m[l.how] = (m[l.how] || 0) + 1), m), {}),
    byKind,
    failedLoops,
    faults,
    loopLog: ended.map((l) => [l.n, l.start, l.end, l.how]),
    fileChecks: { checks: fileChecks.length, bad: fileChecks.filter((c) => c.state !== 'ok' && c.state !== 'missing') },
    samples,
    orderPosts: orderPosts.length,
    cancels: cancels.length,
  };
  if (!state) return out;
  // Each order belongs to the guest whose loop was open when it was made.
  const guestOf = (at) => ended.find((l) => l.start <= at && at <= l.end)?.n || 0;
  const paidBy = new Map();
  const madeBy = new Map();
  for (const o of state.orders) {
    const g = guestOf(o.createdAt);
    madeBy.set(g, (madeBy.get(g) || 0) + 1);
    if (o.status === 'PAID') paidBy.set(g, (paidBy.get(g) || 0) + 1);
  }
  const statusOf = new Map(state.orders.map((o) => [o.id, o.status]));
  out.orders = {
    made: state.orders.length,
    paid: state.orders.filter((o) => o.status === 'PAID').length,
    cancelled: state.orders.filter((o) => o.status === 'CANCELLED').length,
    guestsPaidTwice: [...paidBy].filter(([, c]) => c > 1).map(([g, c]) => ({ guest: g, paid: c })),
    // Which faults hit each guest who made more than one order, to trace them.
    guestsWithUnpaidExtra: [...madeBy]
      .filter(([g, c]) => g > 0 && c > 1)
      .map(([g, c]) => ({ guest: g, made: c, faults: hitting(ended.find((l) => l.n === g)).map((f) => `${f.kind} (${f.detail})`) })),
    outsideAnyLoop: madeBy.get(0) || 0,
    cancelsOfPaidOrders: cancels.filter((c) => statusOf.get(c.id) === 'PAID'),
  };
  const warm = samples.filter((s) => s.loop >= Math.max(WARMUP, EVERY));
  out.growthPer100 = {
    rssKiB: slope(warm.map((s) => [s.loop, s.rssKiB])),
    fds: slope(warm.map((s) => [s.loop, s.fds])),
  };
  return out;
}

const o = result;
console.log(
  `fault soak: ${o.ended}/${o.loops} loops, seed ${o.seed}, ${o.faults.length} faults, page loads ${o.loads}, one guest in ${o.qrEvery} paid after ${o.paidAfter} poll(s) on the QR`
);
console.log('kind       faults  hit  done  welcome  failed  worst end after clear');
for (const [k, r] of Object.entries(o.byKind))
  console.log(
    `${k.padEnd(10)} ${String(r.faults).padStart(6)} ${String(r.hit).padStart(4)} ${String(r.done).padStart(5)} ${String(r.welcome).padStart(8)} ${String(r.failed).padStart(7)}  ${r.worstAfterClearS} s`
  );
console.log(`endings: ${JSON.stringify(o.endings)}`);
console.log(
  `orders: ${o.orders.made} made, ${o.orders.paid} paid, ${o.orders.cancelled} cancelled; guests who paid twice: ${o.orders.guestsPaidTwice.length}; guests with an unpaid extra order: ${o.orders.guestsWithUnpaidExtra.length}${o.orders.guestsWithUnpaidExtra.map((x) => ` [guest ${x.guest}: ${x.made} orders; ${x.faults.join(', ') || 'no fault'}]`).join('')}; cancels asked of paid orders: ${o.orders.cancelsOfPaidOrders.length}`
);
console.log(`kiosk.json: ${o.fileChecks.checks} checks, ${o.fileChecks.bad.length} bad`);
const first = o.samples[0];
const last = o.samples[o.samples.length - 1];
console.log(
  `service: RSS ${(first.rssKiB / 1024).toFixed(1)} -> ${(last.rssKiB / 1024).toFixed(1)} MiB (after warm-up ${o.growthPer100.rssKiB === null ? '-' : (o.growthPer100.rssKiB / 1024).toFixed(2)} MiB per 100 loops), open files ${first.fds} -> ${last.fds} (${o.growthPer100.fds === null ? '-' : o.growthPer100.fds.toFixed(2)} per 100 loops)`
);
console.log(`web process PSS by sample: ${o.samples.map((s) => (s.webPssKiB / 1024).toFixed(0)).join(' ')} MiB`);
if (o.failedLoops.length) console.log(`failed loops: ${JSON.stringify(o.failedLoops)}`);
console.log('RESULT ' + JSON.stringify(o));
