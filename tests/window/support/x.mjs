// A private X display (Xvfb, optionally with a window manager) and a kiosk
// process running on it, each with its own runtime and data folders.
import { spawn, execFile } from "node:child_process";
import net from "node:net";
import { mkdtempSync, mkdirSync, rmSync, readFileSync, readdirSync, writeFileSync, chmodSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

export const OVRIN_BIN = process.env.OVRIN_BIN;
export const SOURCE_DIR = process.env.OVRIN_SOURCE_DIR;
if (!OVRIN_BIN || !SOURCE_DIR) throw new Error("OVRIN_BIN and OVRIN_SOURCE_DIR must be set");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, timeoutMs = 15000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
    await sleep(everyMs);
  }
}

// Runs an X client program against the display; its standard output.
export async function x(display, prog, args) {
  const { stdout } = await run(prog, args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return stdout;
}

export class Display {
  static async start({ width = 1080, height = 1920, wm = false } = {}) {
    const d = new Display();
    d.home = mkdtempSync(join(tmpdir(), "ovrin-x-"));
    // -displayfd picks a free display and tells us its number.
    d.server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let stderr = "";
    d.server.stderr.on("data", (b) => (stderr += b));
    const num = await new Promise((resolve, reject) => {
      let out = "";
      d.server.stdio[3].on("data", (b) => {
        out += b;
        if (out.includes("\n")) resolve(out.trim());
      });
      d.server.on("exit", (code) => reject(new Error(`Xvfb ended (${code}): ${stderr}`)));
    });
    d.name = `:${num}`;
    if (wm) {
      d.wm = spawn("openbox", ["--sm-disable"], {
        stdio: "ignore",
        env: { PATH: process.env.PATH, DISPLAY: d.name, HOME: d.home, XDG_CONFIG_HOME: join(d.home, "config") },
      });
      await waitFor("the window manager", async () => /window id/.test(await x(d.name, "xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"])));
    }
    return d;
  }

  async stop() {
    for (const p of [this.wm, this.server]) {
      if (p && p.exitCode === null && p.signalCode === null) {
        const gone = new Promise((r) => p.once("exit", r));
        p.kill("SIGTERM");
        await gone;
      }
    }
    rmSync(this.home, { recursive: true, force: true });
  }
}

// The kiosk's folders: a runtime folder (single-instance lock) that two
// kiosks of one "session" share, and a data folder.
export function session() {
  const root = mkdtempSync(join(tmpdir(), "ovrin-s-"));
  const s = { root, runtime: join(root, "run"), data: join(root, "data"), home: join(root, "home") };
  for (const dir of [s.runtime, s.data, s.home]) mkdirSync(dir, { recursive: true });
  chmodSync(s.runtime, 0o700);
  s.dataDir = join(s.data, "Ovrin");
  s.remove = () => rmSync(root, { recursive: true, force: true });
  return s;
}

export class Kiosk {
  // display: ":N" or null for none at all. env: extra variables.
  static start({ display, sess, args = [], env = {} }) {
    const k = new Kiosk();
    k.log = "";
    k.startedAt = Date.now();
    const base = {
      PATH: process.env.PATH,
      HOME: sess.home,
      XDG_RUNTIME_DIR: sess.runtime,
      XDG_DATA_HOME: sess.data,
      // Nothing reaches a real back office from a test.
      OVRIN_CLOUD: "http://127.0.0.1:9",
    };
    if (display) base.DISPLAY = display;
    k.proc = spawn(OVRIN_BIN, args, { env: { ...base, ...env }, stdio: ["ignore", "ignore", "pipe"] });
    k.proc.stderr.on("data", (b) => (k.log += b));
    k.exited = new Promise((resolve) => k.proc.on("exit", (code, signal) => resolve({ code, signal, at: Date.now() })));
    return k;
  }

  get pid() {
    return this.proc.pid;
  }

  async baseURL() {
    return waitFor("the start-up line", () => this.log.match(/Ovrin \S+: (http:\/\/\S+) /)?.[1], 20000);
  }

  async logged(re, timeoutMs = 30000) {
    return waitFor(`log ${re}`, () => re.test(this.log), timeoutMs);
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill("SIGKILL");
    await this.exited;
  }
}

// The kiosk's top-level window: visible and titled exactly "Ovrin".
export async function kioskWindow(display, timeoutMs = 20000) {
  return waitFor(
    "the kiosk window",
    async () => {
      const ids = (await x(display, "xdotool", ["search", "--onlyvisible", "--name", "^Ovrin$"])).split(/\s+/);
      for (const id of ids.filter(Boolean)) {
        const name = await x(display, "xprop", ["-id", id, "_NET_WM_NAME", "WM_NAME"]);
        if (/= "Ovrin"/.test(name)) return id;
      }
      return null;
    },
    timeoutMs,
    200
  );
}

// Geometry of a window: outer position relative to the root and its size.
export async function geometry(display, id) {
  const out = await x(display, "xwininfo", ["-id", id]);
  const num = (label) => Number(out.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: num("Absolute upper-left X"), y: num("Absolute upper-left Y"), width: num("Width"), height: num("Height") };
}

export async function netState(display, id) {
  return x(display, "xprop", ["-id", id, "_NET_WM_STATE"]);
}

// Frame sizes that the window manager put around the window (left, right,
// top, bottom), all 0 when there is none.
export async function frameExtents(display, id) {
  const out = await x(display, "xprop", ["-id", id, "_NET_FRAME_EXTENTS"]);
  const m = out.match(/=\s*(\d+), (\d+), (\d+), (\d+)/);
  return m ? m.slice(1).map(Number) : [0, 0, 0, 0];
}

// The page processes (and their kind) that the kiosk started.
export function children(pid) {
  const out = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) out.push({ pid: Number(entry), comm: stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) });
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// Resident memory of a process, and its proportional share (shared library
// pages divided among the processes that map them), in KiB.
export function memoryKiB(pid) {
  const rss = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/)?.[1];
  const pss = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+)/m)?.[1];
  return { rss: Number(rss ?? 0), pss: Number(pss ?? 0) };
}

// A folder of page files for OVRIN_WEB_DIR.
export function pageFolder(sess, indexHTML) {
  const dir = join(sess.root, "web");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "index.html"), indexHTML);
  return dir;
}

// POST without a body, sent as "curl -X POST" sends it: no Content-Length.
// Resolves with the reply's status once it has arrived.
export function postBare(baseURL, path) {
  const { hostname, port } = new URL(baseURL);
  return new Promise((resolve, reject) => {
    const sock = net.connect(Number(port), hostname, () => sock.write(`POST ${path} HTTP/1.1\r\nHost: ${hostname}:${port}\r\nConnection: close\r\n\r\n`));
    let text = "";
    sock.on("data", (b) => {
      text += b;
      const m = text.match(/^HTTP\/1\.1 (\d{3})/);
      if (m && text.includes("\r\n\r\n")) {
        resolve(Number(m[1]));
        sock.destroy();
      }
    });
    sock.on("error", reject);
    sock.on("close", () => reject(new Error(`no reply to POST ${path}`)));
  });
}
