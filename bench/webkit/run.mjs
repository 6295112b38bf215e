// The page in both engines, one run: WebKitGTK (the Linux kiosk window's
// engine, driven by WebKitWebDriver and MiniBrowser under Xvfb) beside
// Chromium (playwright, headless), against the same stand-in back office,
// the same kiosk service and the very same page bytes with the probe of
// bench/page inside (see probe.mjs): renderMenu(true) through the cart's
// "+" at 500 items, opening an item sheet, navigation to the welcome screen.
//
//   node bench/webkit/run.mjs       (OVRIN_BUILD_DIR defaults to build/)
//
// Prints a human summary and a last line "RESULT {json}" for bench.py.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const SOURCE = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.OVRIN_SOURCE_DIR ||= SOURCE;
process.env.OVRIN_BIN ||= path.join(process.env.OVRIN_BUILD_DIR || path.join(SOURCE, 'build'), 'ovrin');
const { startDevcloud, startOvrin, launchBrowser, pairByCode } = await import('../../tests/e2e/lib/harness.mjs');
const { Display } = await import('../../tests/window/support/x.mjs');
const { WebKit } = await import('../../tests/webkit/lib/webdriver.mjs');
const { probedPage } = await import('../page/probe.mjs');

const ITEMS = Number(process.env.BENCH_ITEMS || 500);
const TAPS = Number(process.env.BENCH_TAPS || 40);
const SHEETS = Number(process.env.BENCH_SHEETS || 30);
const LOADS = Number(process.env.BENCH_LOADS || 10);
const ENGINES = (process.env.BENCH_ENGINES || 'webkit,chromium').split(',');
const PORTRAIT = [1080, 1920];
const LANDSCAPE = [1920, 1080];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const p90 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.9))];
const summary = (xs) => ({ n: xs.length, median: median(xs), p90: p90(xs), max: Math.max(...xs) });

// CPU time (user + system, ms) of a process and all its descendants: on a
// shared machine wall time mostly measures the wait for a CPU, this does not.
const TICK_MS = 1000 / 100;
function treeCpuMs(root) {
  const info = new Map();
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // Fields from 3 (state): ppid is 4, utime 14, stime 15.
      info.set(Number(e), { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) * TICK_MS });
    } catch {
      // gone meanwhile
    }
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, v] of info) if (v.ppid === pids[i]) pids.push(pid);
  return pids.reduce((sum, pid) => sum + (info.get(pid)?.cpu ?? 0), 0);
}

// The Chromium that playwright started: this process's child of that name.
function chromiumRoot() {
  for (const e of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${e}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (/^chrom/.test(comm) && Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === process.pid) return Number(e);
    } catch {
      // gone meanwhile
    }
  }
  throw new Error('no Chromium process under this one');
}

// The few things the measurement needs, over playwright or over WebDriver.
function chromiumDriver(page, pid) {
  return {
    cpu: () => treeCpuMs(pid),
    goto: (url) => page.goto(url),
    viewport: ([width, height]) => page.setViewportSize({ width, height }),
    wait: (css, ms = 60000) => page.locator(css).first().waitFor({ state: 'visible', timeout: ms }),
    click: (css, nth = 0) => page.locator(css).nth(nth).click(),
    count: (css) => page.locator(css).count(),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
  };
}

function webkitDriver(wk) {
  return {
    cpu: () => treeCpuMs(wk.driver.pid),
    goto: (url) => wk.goto(url),
    // MiniBrowser's tool bar takes part of the window: size the window so
    // that the page's own viewport is what is asked for.
    async viewport([width, height]) {
      await wk.cmd('POST', '/window/rect', { width, height });
      const [iw, ih] = await wk.run('return [innerWidth, innerHeight]');
      await wk.cmd('POST', '/window/rect', { width: 2 * width - iw, height: 2 * height - ih });
      const got = await wk.run('return [innerWidth, innerHeight]');
      if (got[0] !== width || got[1] !== height) throw new Error(`WebKit viewport ${got} instead of ${width}x${height}`);
    },
    wait: (css, ms = 60000) => wk.waitFor(css, ms),
    // The timed menu refresh may rebuild the list between finding a card
    // and clicking it: then it is looked up again.
    async click(css, nth = 0) {
      for (let attempt = 1; ; attempt++) {
        const ids = await wk.find(css);
        if (ids.length <= nth) throw new Error(`no ${css} #${nth}`);
        try {
          await wk.cmd('POST', `/element/${ids[nth]}/click`, {});
          return;
        } catch (e) {
          if (attempt >= 3 || !/stale element/.test(e.message)) throw e;
        }
      }
    },
    count: async (css) => (await wk.find(css)).length,
    evaluate: (fn, ...args) => wk.call(fn, ...args),
  };
}

async function measure(d, base) {
  // 1. Navigation to the welcome screen (the menu is loaded before it shows).
  await d.viewport(PORTRAIT);
  const loads = [];
  for (let i = 0; i < LOADS; i++) {
    await d.goto(base + '/');
    await d.wait('#app > .screen.welcome');
    loads.push(await d.evaluate(() => window.__probe.welcomeAt));
  }

  // 2. renderMenu(true): a "+" of the landscape cart panel redraws the whole menu.
  await d.viewport(LANDSCAPE);
  await d.goto(base + '/');
  await d.wait('#app > .screen.welcome');
  await d.click('.welcome .cta h2');
  await d.wait('.svc');
  await d.click('.svc');
  await d.wait('#app > .screen.menu');
  const stats = await d.evaluate(() => ({
    cards: document.querySelectorAll('.card').length,
    elements: document.querySelectorAll('#app *').length,
  }));
  await d.click('.card:not(.off)');
  await d.wait('#modal .sheet');
  if (await d.evaluate(() => document.querySelector('#modal .foot .btn.primary').disabled)) {
    // The first card needs a choice: the first option of every group.
    for (let i = 0, n = await d.count('#modal .opt.radio'); i < n; i++) await d.click('#modal .opt.radio', i);
  }
  await d.click('#modal .foot .btn.primary');
  await d.wait('aside.cart .line .stepper button');
  // Scroll the list half way, so the redraw also restores an offset.
  await d.evaluate(() => {
    const el = document.querySelector('.items');
    el.scrollTo({ top: el.scrollHeight / 2, behavior: 'instant' });
    window.__probe.redraws.length = 0;
    window.__probe.scripts.length = 0;
  });
  const cpu0 = d.cpu();
  for (let i = 0; i < TAPS; i++) {
    await d.click('aside.cart .line .stepper button', i % 2 ? 0 : 1);
    // The next tap only once this redraw has landed.
    await d.evaluate((n) => new Promise((r) => {
      const check = () => (window.__probe.redraws.length >= n ? r() : setTimeout(check, 5));
      check();
    }), i + 1);
  }
  const redrawCpu = (d.cpu() - cpu0) / TAPS;
  const redraws = await d.evaluate(() => window.__probe.redraws);
  const scripts = await d.evaluate(() => window.__probe.scripts);

  // 3. Opening an item sheet (cards with options and pictures).
  const openable = await d.count('.card:not(.off)');
  await d.evaluate(() => (window.__probe.sheets.length = 0));
  const cpu1 = d.cpu();
  for (let i = 0; i < SHEETS; i++) {
    await d.evaluate((n) => document.querySelectorAll('.card:not(.off)')[n].scrollIntoView({ block: 'center', behavior: 'instant' }), (i * 37) % openable);
    await d.click('.card:not(.off)', (i * 37) % openable);
    await d.wait('#modal .sheet');
    await d.click('#modal .foot .btn.ghost');
    await d.evaluate(() => new Promise((r) => {
      const check = () => (document.querySelector('#modal .sheet') || !document.querySelector('#modal').hidden ? setTimeout(check, 5) : r());
      check();
    }));
  }
  const sheetCpu = (d.cpu() - cpu1) / SHEETS;
  const sheets = await d.evaluate(() => window.__probe.sheets);
  if (redraws.length !== TAPS || sheets.length !== SHEETS) {
    throw new Error(`probe saw ${redraws.length}/${TAPS} redraws and ${sheets.length}/${SHEETS} sheets`);
  }
  return { stats, redrawCpu, sheetCpu, redraw: summary(redraws), script: summary(scripts), sheet: summary(sheets), welcome: summary(loads) };
}

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ovrin-bench-webkit-'));
const cloud = await startDevcloud();
let kiosk;
let display;
const result = { items: ITEMS, engines: {} };
try {
  await cloud.config({ menuItems: ITEMS });
  const web = probedPage(path.join(SOURCE, 'web'), path.join(tmp, 'web'));
  kiosk = await startOvrin({ cloud: cloud.url, env: { OVRIN_WEB_DIR: web } });
  await pairByCode(kiosk, cloud.codes[0]);
  display = await Display.start({ width: 2100, height: 2100 });
  for (const engine of ENGINES) {
    if (engine === 'webkit') {
      const wk = await WebKit.start(display.name);
      try {
        result.engines.webkit = { version: `WebKitGTK ${wk.version} (MiniBrowser, Xvfb)`, ...(await measure(webkitDriver(wk), kiosk.base)) };
      } finally {
        await wk.quit();
      }
    } else if (engine === 'chromium') {
      const browser = await launchBrowser();
      try {
        const page = await (await browser.newContext({ deviceScaleFactor: 1 })).newPage();
        result.engines.chromium = { version: `Chromium ${browser.version()} (headless)`, ...(await measure(chromiumDriver(page, chromiumRoot()), kiosk.base)) };
      } finally {
        await browser.close();
      }
    }
  }
} finally {
  await kiosk?.stop();
  await cloud.stop();
  await display?.stop();
  fs.rmSync(tmp, { recursive: true, force: true });
}

const ms = (x) => `${x.toFixed(2)} ms`;
for (const [name, r] of Object.entries(result.engines)) {
  console.log(`${name}: ${r.version}; ${r.stats.cards} cards, ${r.stats.elements} elements in #app`);
  console.log(`  renderMenu(true) (n=${r.redraw.n}): median ${ms(r.redraw.median)}, p90 ${ms(r.redraw.p90)}, max ${ms(r.redraw.max)}; script part median ${ms(r.script.median)}`);
  console.log(`  CPU time of the browser's whole process tree per tap (all work: script, style, layout, paint, the driver's own): ${ms(r.redrawCpu)}`);
  console.log(`  item sheet open  (n=${r.sheet.n}): median ${ms(r.sheet.median)}, p90 ${ms(r.sheet.p90)}; CPU per open+close ${ms(r.sheetCpu)}`);
  console.log(`  navigation → welcome (n=${r.welcome.n}): median ${ms(r.welcome.median)}, p90 ${ms(r.welcome.p90)}`);
}
console.log('RESULT ' + JSON.stringify(result));
