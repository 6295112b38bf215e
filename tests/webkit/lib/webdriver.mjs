// WebKitGTK driven through Debian's WebKitWebDriver: the driver on a free
// loopback port, MiniBrowser in automation mode on a private Xvfb display,
// and the few W3C WebDriver commands the tests and benchmarks use.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import { waitFor as until } from "../../window/support/x.mjs";

export const DRIVER = process.env.OVRIN_WEBKIT_DRIVER || "/usr/bin/WebKitWebDriver";
export const MINIBROWSER = process.env.OVRIN_MINIBROWSER || "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A missing driver or browser is a failure: the install script provides both.
export function checkInstalled() {
  for (const f of [DRIVER, MINIBROWSER]) {
    try {
      fs.accessSync(f, fs.constants.X_OK);
    } catch {
      throw new Error(`${f} is missing: run scripts/install-deps.sh (package webkit2gtk-driver)`);
    }
  }
}

export class WebKit {
  // display: ":N" of a running X server.
  static async start(display, { width = 1080, height = 1920 } = {}) {
    checkInstalled();
    const w = new WebKit();
    const port = await freePort();
    w.url = `http://127.0.0.1:${port}`;
    w.log = "";
    w.driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
      env: { ...process.env, DISPLAY: display },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true, // its own process group: the browser it starts goes with it
    });
    w.driver.stdout.on("data", (b) => (w.log += b));
    w.driver.stderr.on("data", (b) => (w.log += b));
    w.exited = new Promise((r) => w.driver.on("exit", r));
    await until("WebKitWebDriver", () => fetch(w.url + "/status").then((r) => r.ok), 30000);
    const s = await w.cmd(
      "POST",
      "/session",
      {
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
            timeouts: { script: 120000, pageLoad: 120000, implicit: 0 },
          },
        },
      },
      ""
    );
    w.session = s.sessionId;
    w.version = s.capabilities.browserVersion;
    await w.cmd("POST", "/window/rect", { x: 0, y: 0, width, height });
    return w;
  }

  async cmd(method, path, body, prefix = `/session/${this.session}`) {
    const res = await fetch(this.url + prefix + path, {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const out = await res.json();
    if (!res.ok) throw new Error(`WebDriver ${method} ${path}: ${out.value?.error}: ${out.value?.message}`);
    return out.value;
  }

  goto(url) {
    return this.cmd("POST", "/url", { url });
  }

  // Runs a function body in the page; `arguments` holds args.
  run(body, ...args) {
    return this.cmd("POST", "/execute/sync", { script: body, args });
  }

  // An async function's source and its arguments; resolves with its result.
  async call(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.stack || e) }));`;
    const r = await this.cmd("POST", "/execute/async", { script, args });
    if (r && "err" in r) throw new Error(r.err);
    return r?.ok;
  }

  // A CSS selector, or an XPath expression when it starts with "/".
  async find(sel) {
    const using = sel.startsWith("/") ? "xpath" : "css selector";
    const found = await this.cmd("POST", "/elements", { using, value: sel });
    return found.map((e) => e[ELEMENT]);
  }

  // Waits until a selector matches a displayed element; its id.
  async waitFor(css, ms = 30000) {
    return until(
      `${css}`,
      async () => {
        for (const id of await this.find(css)) {
          if (await this.cmd("GET", `/element/${id}/displayed`)) return id;
        }
        return null;
      },
      ms
    );
  }

  // A real click (the driver's pointer input) on the first displayed match.
  async click(css, ms = 30000) {
    const id = await this.waitFor(css, ms);
    await this.cmd("POST", `/element/${id}/click`, {});
  }

  // Types text through the driver's keyboard into the first displayed match.
  async type(css, text) {
    const id = await this.waitFor(css);
    await this.cmd("POST", `/element/${id}/value`, { text });
  }

  async text(css) {
    const id = await this.waitFor(css);
    return this.cmd("GET", `/element/${id}/text`);
  }

  async quit() {
    try {
      if (this.session) await this.cmd("DELETE", "", undefined);
    } catch {
      // the driver may be gone already
    }
    if (this.driver.exitCode === null && this.driver.signalCode === null) {
      try {
        process.kill(-this.driver.pid, "SIGTERM");
      } catch {
        // already ended
      }
      await this.exited;
    }
  }
}
