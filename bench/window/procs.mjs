// Processes for the window benchmarks: the folders they run in, start one
// in a group of its own, stop the whole group, wait for a condition, list a
// process tree, and watch a display's changes; Chromium's kiosk command line
// and the kernel setting both window benches name in their reports.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The environment a kiosk or browser of a bench runs in: home, data and
// runtime folders of its own under `tmp` (made here), and the PATH.
export function benchFolders(tmp) {
  const env = {
    PATH: process.env.PATH,
    HOME: path.join(tmp, 'home'),
    XDG_DATA_HOME: path.join(tmp, 'data'),
    XDG_RUNTIME_DIR: path.join(tmp, 'run'),
  };
  fs.mkdirSync(env.HOME);
  fs.mkdirSync(env.XDG_DATA_HOME);
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return env;
}

// Standard error is kept (its last half MiB once it grows past one MiB) for
// the addresses the programs print and for failure reports.
export function start(bin, args, env) {
  const p = spawn(bin, args, { env, stdio: ['ignore', 'ignore', 'pipe'], detached: true });
  p.log = '';
  p.stderr.on('data', (b) => {
    p.log += b;
    if (p.log.length > 1 << 20) p.log = p.log.slice(-(1 << 19));
  });
  p.at = Date.now();
  p.gone = new Promise((r) => p.on('exit', r));
  return p;
}

// The group gets `signal`, and SIGKILL if it is still there 10 s later.
export async function stop(p, signal = 'SIGTERM') {
  if (!p || p.exitCode !== null || p.signalCode !== null) return;
  try {
    process.kill(-p.pid, signal);
  } catch {
    return;
  }
  const t = setTimeout(() => {
    try {
      process.kill(-p.pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }, 10000);
  await p.gone;
  clearTimeout(t);
}

export async function waitFor(what, fn, ms, everyMs = 200) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

// Every process whose parent chain leads to root, root included, with names.
export function tree(root) {
  const parent = new Map();
  const comm = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      parent.set(Number(e), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      comm.set(Number(e), stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')));
    } catch {
      // gone meanwhile
    }
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, pp] of parent) if (pp === out[i]) out.push(pid);
  return out.map((pid) => ({ pid, comm: comm.get(pid) || '' }));
}

// Chromium as `--kiosk --app` starts it, except its sandbox, which root
// cannot run. With no window manager to make it full screen, it is given the
// screen's size and place, as the kiosk window takes them.
export const chromiumKioskArgs = (url, profile) => [
  '--kiosk',
  `--app=${url}`,
  `--user-data-dir=${profile}`,
  '--no-sandbox',
  '--no-first-run',
  '--no-default-browser-check',
  '--password-store=basic',
  '--window-position=0,0',
  '--window-size=1080,1920',
];

// Without a GPU every frame crosses to the window in fresh shared memory,
// whose page faults this kernel setting decides (docs/operations.md).
export function sharedHugePages() {
  try {
    return fs.readFileSync('/sys/kernel/mm/transparent_hugepage/shmem_enabled', 'utf8').match(/\[(\w+)\]/)?.[1] ?? 'unknown';
  } catch {
    return 'none'; // no transparent huge pages in this kernel
  }
}

// Every change drawn on a display, as wall-clock ms, from the touch tool's
// damage watcher (`touch_tap damage`). shownAfter(t, within) is the first
// change at or after t, in ms after t, or NaN when none came within that
// many ms (the change was drawn before t, or the next one belongs to
// something else). drawn(t0, t1) is the pixels the changes from t0 to t1
// covered, both ends included (overlaps counted each time they are drawn).
export function screenChanges(tap, display) {
  const p = spawn(tap, ['damage'], { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  const times = [];
  const pixels = [];
  let ready;
  const watching = new Promise((r) => (ready = r));
  readline.createInterface({ input: p.stdout }).on('line', (l) => {
    if (l === 'watching') return ready();
    const [at, px] = l.split(' ').map(Number);
    times.push(at / 1000);
    pixels.push(px);
  });
  const gone = new Promise((r) => p.once('close', r));
  const firstAtOrAfter = (t) => {
    let lo = 0;
    let hi = times.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (times[mid] < t) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  return {
    watching,
    shownAfter(t, within) {
      const i = firstAtOrAfter(t);
      return i < times.length && times[i] - t < within ? times[i] - t : NaN;
    },
    drawn(t0, t1) {
      let sum = 0;
      for (let i = firstAtOrAfter(t0); i < times.length && times[i] <= t1; i++) sum += pixels[i];
      return sum;
    },
    close: async () => {
      p.kill();
      await gone;
    },
  };
}
