// Shared pieces of the browser tests: the stand-in back office, the kiosk
// service, the browser, and small waiting helpers.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const SOURCE_DIR = process.env.OVRIN_SOURCE_DIR || path.resolve(here, "..", "..", "..");
export const BUILD_DIR = process.env.OVRIN_BUILD_DIR || path.join(SOURCE_DIR, "build");
export const OVRIN_BIN = process.env.OVRIN_BIN || path.join(BUILD_DIR, "ovrin");
export const DEVCLOUD_BIN = path.join(BUILD_DIR, "tools", "devcloud", "ovrin-devcloud");
export const ARTIFACTS = path.join(SOURCE_DIR, "tests", "artifacts", "e2e");

export const PORTRAIT = { width: 1080, height: 1920 };
export const LANDSCAPE = { width: 1920, height: 1080 };

function tmpDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// Resolves with the first line of `stream` that matches `re`.
function waitLine(stream, re, what, child, ms = 15000) {
  return new Promise((resolve, reject) => {
    const seen = [];
    const rl = readline.createInterface({ input: stream });
    const timer = setTimeout(() => done(new Error(`${what}: no line matching ${re} in ${ms} ms:\n${seen.join("\n")}`)), ms);
    function done(err, m) {
      clearTimeout(timer);
      rl.removeListener("line", onLine);
      child.removeListener("exit", onExit);
      if (err) reject(err);
      else resolve(m);
    }
    function onLine(line) {
      seen.push(line);
      const m = line.match(re);
      if (m) done(null, m);
    }
    function onExit(code) {
      done(new Error(`${what} ended (${code}) before printing ${re}:\n${seen.join("\n")}`));
    }
    rl.on("line", onLine);
    child.on("exit", onExit);
  });
}

// Starts ovrin-devcloud on a free loopback port.
export async function startDevcloud(args = []) {
  if (!fs.existsSync(DEVCLOUD_BIN)) throw new Error(`missing ${DEVCLOUD_BIN}: build the ovrin-devcloud target`);
  const child = spawn(DEVCLOUD_BIN, ["--listen", "127.0.0.1:0", ...args], { stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.on("data", () => {});
  const lines = [];
  const rl = readline.createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devcloud did not start:\n${lines.join("\n")}`)), 15000);
    rl.on("line", (line) => {
      lines.push(line);
      if (/^box: /.test(line)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on("exit", (code) => reject(new Error(`devcloud ended (${code}):\n${lines.join("\n")}`)));
  });
  await ready;
  const url = lines
    .find((l) => l.startsWith("devcloud listening on "))
    .split(" ")
    .pop();
  const codes = lines
    .find((l) => l.startsWith("pairing codes:"))
    .split(":")[1]
    .trim()
    .split(/\s+/);
  const boxLine = lines.find((l) => l.startsWith("box:"));
  const box = {
    api: boxLine.match(/TESVO_API=(\S+)/)[1],
    secret: boxLine.match(/TESVO_APP_SECRET=(\S+)/)[1],
  };
  async function admin(method, p, body) {
    const res = await fetch(url + p, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`admin ${method} ${p}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }
  return {
    url,
    codes,
    box,
    admin,
    requests: () => admin("GET", "/_admin/requests"),
    clearRequests: () => admin("DELETE", "/_admin/requests"),
    reset: () => admin("POST", "/_admin/reset"),
    config: (c) => admin("POST", "/_admin/config", c),
    fail: (f) => admin("POST", "/_admin/fail", f),
    stop: () => stopChild(child),
  };
}

// Starts the kiosk service (no window: no display) with its own data and
// runtime folders, and reads its base URL from the start-up log line.
export async function startOvrin({ cloud, env = {} } = {}) {
  const home = tmpDir("ovrin-e2e-");
  const dataHome = path.join(home, "data");
  const runtime = path.join(home, "run");
  fs.mkdirSync(dataHome);
  fs.mkdirSync(runtime, { mode: 0o700 });
  const childEnv = {
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: runtime,
    OVRIN_LISTEN: "127.0.0.1:0",
    BROWSER: "true",
    ...env,
  };
  for (const k of [
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "OVRIN_WEB_DIR",
    "OVRIN_CLOUD",
    "OVRIN_PRINTER",
    "OVRIN_PRINTER_WIDTH",
    "TESVO_API",
    "TESVO_APP_SECRET",
    "TESVO_DATA_DIR",
  ]) {
    if (!(k in env)) delete childEnv[k];
  }
  const args = cloud ? ["-cloud", cloud] : [];
  const child = spawn(OVRIN_BIN, args, { env: childEnv, stdio: ["ignore", "ignore", "pipe"] });
  const m = await waitLine(child.stderr, /Ovrin \S+: (http:\/\/127\.0\.0\.1:\d+) \(bulut /, "ovrin", child);
  child.stderr.resume();
  const base = m[1];
  return {
    base,
    dataDir: path.join(dataHome, "Ovrin"),
    async local(method, p, body) {
      const res = await fetch(base + p, {
        method,
        headers: body === undefined ? {} : { "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    },
    async stop() {
      await stopChild(child);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

function stopChild(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.once("exit", () => resolve());
    child.kill("SIGTERM");
    setTimeout(() => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    }, 3000).unref();
  });
}

// Debian's Chromium, headless; playwright gives each launch a fresh profile folder.
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.OVRIN_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// A fresh context (own local storage) with a page at the given size.
export async function newPage(browser, viewport = PORTRAIT, init = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, ...init });
  const page = await context.newPage();
  // Requests still on their way, for runUntil.
  page.inflight = 0;
  page.on("request", () => (page.inflight += 1));
  for (const ended of ["requestfinished", "requestfailed"]) page.on(ended, () => (page.inflight -= 1));
  page.on("pageerror", (e) => {
    page.errors = page.errors || [];
    page.errors.push(e);
  });
  return page;
}

// Saves a screenshot once the entry animations have run, so the picture
// shows the screen as a guest sees it.
export async function shot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await settled(page);
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

export function settled(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {}))
    )
  );
}

// Polls `fn` until it returns a truthy value.
export async function until(fn, what = "condition", ms = 10000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Moves the page clock `step` ms at a time until `fn` holds: a timer the
// page sets only after a reply has come back is still run, however late the
// reply arrives in real time. The clock moves only once the page has had no
// request on its way for 60 ms (a reply often leads to the next request), or
// after a second of waiting for one that hangs, so a timer set on a reply
// starts where the reply found the clock, not part-way through a step.
export async function runUntil(page, fn, what, step = 1000) {
  return until(
    async () => {
      if (await fn()) return true;
      const giveUp = Date.now() + 1000;
      for (let quiet = 0; quiet < 3 && Date.now() < giveUp;) {
        await new Promise((r) => setTimeout(r, 20));
        quiet = page.inflight > 0 ? 0 : quiet + 1;
      }
      if (await fn()) return true;
      await page.clock.runFor(step);
      return false;
    },
    what,
    30000
  );
}

// Stops the page clock (after install it runs on in real time): from here
// on its timers fire only when the test runs them, so no real-time margin
// is needed around a timed rule.
export async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
}

// Records every request the page sends, in the order it sends them.
export function recordRequests(page) {
  const urls = [];
  page.on("request", (r) => urls.push(r.url()));
  return urls;
}

// A request the page sends now and whose arrival is awaited: whatever the
// page sent before it (a timer's poll, say) is in `urls` ahead of it. Gives
// the record up to and including the fence.
export async function pageFence(page, urls) {
  const mark = `fence=${Math.random().toString(36).slice(2)}`;
  await page.evaluate((m) => fetch(`/local/state?${m}`).then((r) => r.text()), mark);
  const at = await until(() => urls.findIndex((u) => u.endsWith(mark)) + 1, "the fence in the record");
  return urls.slice(0, at);
}

// The screen's root element's class list, e.g. "screen menu still".
export function screenClass(page) {
  return page.evaluate(() => {
    const el = document.querySelector("#app > *");
    return el ? el.className : "";
  });
}

// The screen in front by its name, the one class of a screen's root that the
// page sets from its list of screens ("welcome", "menu", "pay", "done"; the
// payment screen adds "has-qr" while its QR code is shown): which screen is
// up is the state these tests follow.
export function onScreen(page, cls) {
  return page.locator(`#app > .screen.${cls}`);
}

export async function waitScreen(page, cls, ms = 10000) {
  await onScreen(page, cls).waitFor({ state: "visible", timeout: ms });
}

// Pairs the kiosk by code through its own local route.
export async function pairByCode(kiosk, code) {
  const r = await kiosk.local("POST", "/local/pair", { code });
  if (r.status !== 200) throw new Error(`pairing failed: ${r.status} ${JSON.stringify(r.body)}`);
  return r.body;
}
