// Two builds of the kiosk side by side in the real window: touch to paint,
// the page's requests (Resource Timing), the frame intervals around each
// touch, and the run-queue wait of the service's threads, idle and with two
// busy processes, the builds interleaved (A B, B A, A B, …) so that a change
// on the machine meanwhile reaches both alike.
//
//   node bench/window/touch-ab.mjs <A: build folder> <B: build folder> [runs=20] [loops=2]
//
// Each run is touch.mjs with OVRIN_TOUCH_DETAIL=1 on the window alone, idle
// then loaded, with `loops` counted loops after its warm-up; the samples of
// all runs are pooled per build. Root (perf). Prints a table and a last
// line "RESULT {json}".
import { spawn } from 'node:child_process';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const [A, B] = process.argv.slice(2, 4).map((d) => d && path.resolve(d));
if (!A || !B) throw new Error('usage: touch-ab.mjs <A build folder> <B build folder> [runs] [loops]');
const RUNS = Number(process.argv[4] || 20);
const LOOPS = Number(process.argv[5] || 2);
const LOADS = ['window idle', 'window loaded'];

function touchRun(build) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, OVRIN_BUILD_DIR: build, OVRIN_BIN: path.join(build, 'ovrin'), OVRIN_TOUCH_DETAIL: '1' };
    const p = spawn(process.execPath, [path.join(HERE, 'touch.mjs'), String(LOOPS), ...LOADS], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    p.stdout.on('data', (b) => (out += b));
    p.once('close', (code) => {
      const line = out.split('\n').find((l) => l.startsWith('RESULT '));
      if (code !== 0 || !line) reject(new Error(`touch.mjs with ${build}: exit ${code}\n${out}`));
      else resolve(JSON.parse(line.slice(7)));
    });
  });
}

// pooled[build][load] = { sent: {step: [ms]}, requests: {kind: [ms]}, frames: [ms], service: [ms], ui: [ms] }
const pooled = { A: {}, B: {} };
const add = (build, r) => {
  for (const [load, run] of Object.entries(r.runs)) {
    const p = (pooled[build][load] ||= { sent: {}, requests: {}, frames: [], service: [], ui: [] });
    for (const [step, s] of Object.entries(run.steps)) {
      (p.sent[step] ||= []).push(...s.samples.sent);
      for (const [kind, xs] of Object.entries(s.samples.requests)) (p.requests[kind] ||= []).push(...xs);
      p.frames.push(...s.samples.frames);
    }
    p.service.push(...(run.sched?.service || []));
    p.ui.push(...(run.sched?.ui || []));
  }
};

const loadBefore = os.loadavg();
const started = new Date().toISOString();
for (let i = 0; i < RUNS; i++) {
  const order = i % 2 === 0 ? ['A', 'B'] : ['B', 'A'];
  for (const build of order) {
    const t = Date.now();
    add(build, await touchRun(build === 'A' ? A : B));
    console.error(`run ${i + 1}/${RUNS} ${build}: ${((Date.now() - t) / 1000).toFixed(0)} s`);
  }
}

const pct = (xs, q) => {
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil(q * s.length) - 1)];
};
const stats = (xs) => ({ n: xs.length, p50: pct(xs, 0.5), p95: pct(xs, 0.95), p99: pct(xs, 0.99), max: xs.length ? Math.max(...xs) : NaN });
const f = (x) => (Number.isFinite(x) ? (x < 10 ? x.toFixed(2) : x.toFixed(1)) : '–');
const cell = (s) => `${f(s.p50)} / ${f(s.p95)} / ${f(s.p99)}`;

const table = {};
console.log(`A ${A}\nB ${B}\n${RUNS} runs each, interleaved, ${LOOPS} counted loops per run, ${os.cpus().length} CPUs, started ${started}, load before ${loadBefore.map((x) => x.toFixed(2)).join(' ')}`);
for (const load of LOADS) {
  console.log(`\n${load}: what | n (A) | A p50 / p95 / p99 ms | B p50 / p95 / p99 ms`);
  const rows = [];
  const a = pooled.A[load];
  const b = pooled.B[load];
  const row = (what, xa, xb) => {
    const sa = stats(xa);
    const sb = stats(xb);
    rows.push({ what, A: sa, B: sb });
    console.log(`  ${what} | ${sa.n} | ${cell(sa)} | ${cell(sb)}`);
  };
  row('service threads: run-queue wait', a.service, b.service);
  row('UI thread: run-queue wait', a.ui, b.ui);
  for (const kind of Object.keys(a.requests)) row(`requests (${kind})`, a.requests[kind], b.requests[kind] || []);
  row('frame intervals', a.frames, b.frames);
  const over = (xs) => xs.filter((g) => g > 1000 / 60 + 4).length / Math.max(1, xs.length);
  console.log(`  frames over 20.7 ms: A ${(100 * over(a.frames)).toFixed(1)} %, B ${(100 * over(b.frames)).toFixed(1)} %`);
  for (const step of Object.keys(a.sent)) row(`touch to paint: ${step}`, a.sent[step], b.sent[step] || []);
  table[load] = rows;
}
console.log('RESULT ' + JSON.stringify({ A, B, runs: RUNS, loops: LOOPS, cpus: os.cpus().length, started, loadBefore, table }));
