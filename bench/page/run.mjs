// Page benchmark: a 500-item menu (20 categories, pictures, options) in
// Chromium against the stand-in back office and the real kiosk service.
//
//   node bench/page/run.mjs            (OVRIN_BUILD_DIR defaults to build/)
//
// The page keeps everything inside its own function, so timings are taken
// from outside through the DOM: an init script marks the moment a tap starts
// (a capturing click listener on the document, which runs before the page's
// own handler) and a MutationObserver sees the redraw land in #app or
// #modal; it then forces style and layout (document.body.offsetHeight) and
// takes the time. So a figure is script + style + layout of the redraw,
// everything but painting.
import fs from "node:fs";
import path from "node:path";
import { probe } from "./probe.mjs";
import { startDevcloud, startOvrin, launchBrowser, newPage, pairByCode, waitScreen, SOURCE_DIR, LANDSCAPE, PORTRAIT } from "../../tests/e2e/lib/harness.mjs";

const ITEMS = Number(process.env.BENCH_ITEMS || 500);
const TAPS = Number(process.env.BENCH_TAPS || 40);
const SHEETS = Number(process.env.BENCH_SHEETS || 30);
const LOADS = Number(process.env.BENCH_LOADS || 10);

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
function p90(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * 0.9))];
}
const ms = (x) => `${x.toFixed(2)} ms`;

const cloud = await startDevcloud();
let kiosk;
let browser;
try {
  await cloud.config({ menuItems: ITEMS });
  kiosk = await startOvrin({ cloud: cloud.url });
  await pairByCode(kiosk, cloud.codes[0]);
  browser = await launchBrowser();

  // 1. Navigation to the welcome screen (the menu is loaded before it shows).
  const loads = [];
  for (let i = 0; i < LOADS; i++) {
    const page = await newPage(browser, PORTRAIT);
    await page.addInitScript(probe);
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome", 30000);
    loads.push(await page.evaluate(() => window.__probe.welcomeAt));
    await page.context().close();
  }

  // 2. renderMenu(true): a "+" of the landscape cart panel redraws the whole menu.
  const page = await newPage(browser, LANDSCAPE);
  await page.addInitScript(probe);
  await page.goto(kiosk.base + "/");
  await waitScreen(page, "welcome", 30000);
  await page.locator(".welcome .cta h2").click();
  await page.locator(".svc").first().click();
  await waitScreen(page, "menu");
  const stats = await page.evaluate(() => ({
    cards: document.querySelectorAll(".card").length,
    sections: document.querySelectorAll(".items section").length,
    pictures: document.querySelectorAll(".card img").length,
    elements: document.querySelectorAll("#app *").length,
  }));
  const plain = page.locator(".card:not(.off)").first();
  await plain.click();
  await page
    .locator("#modal .foot .btn.primary:not([disabled])")
    .click()
    .catch(async () => {
      // The first card needs a choice: pick the first option of every group.
      for (const g of await page.locator("#modal .opt.radio").all()) await g.click();
      await page.locator("#modal .foot .btn.primary").click();
    });
  // Scroll the list half way, so the redraw also restores an offset.
  await page.locator(".items").evaluate((el) => el.scrollTo({ top: el.scrollHeight / 2, behavior: "instant" }));
  await page.evaluate(() => {
    window.__probe.redraws.length = 0;
    window.__probe.scripts.length = 0;
  });
  await browser.startTracing(page, { categories: ["devtools.timeline"] });
  for (let i = 0; i < TAPS; i++) {
    await page
      .locator("aside.cart .line .stepper button")
      .nth(i % 2 ? 0 : 1)
      .click();
    await page.waitForTimeout(30);
  }
  // The click's dispatch in the trace: "dur" is wall time, "tdur" the main
  // thread's CPU time, which other processes on a busy machine do not inflate.
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const clicks = trace.traceEvents.filter((e) => e.name === "EventDispatch" && e.args?.data?.type === "click" && e.ph === "X");
  const clickCpu = clicks.map((e) => (e.tdur ?? e.dur) / 1000);
  const redraws = await page.evaluate(() => window.__probe.redraws);
  const scripts = await page.evaluate(() => window.__probe.scripts);

  // 3. Opening an item sheet (cards with options and pictures).
  const openable = await page.locator(".card:not(.off)").count();
  await page.evaluate(() => (window.__probe.sheets.length = 0));
  for (let i = 0; i < SHEETS; i++) {
    const c = page.locator(".card:not(.off)").nth((i * 37) % openable);
    await c.scrollIntoViewIfNeeded();
    await c.click();
    await page.locator("#modal .sheet").waitFor();
    await page.locator("#modal .foot .btn.ghost").click();
  }
  const sheets = await page.evaluate(() => window.__probe.sheets);
  await page.context().close();

  // 4. Page weight.
  const web = path.join(SOURCE_DIR, "web");
  const size = (f) => fs.statSync(path.join(web, f)).size;
  // The script is app.js and the modules it imports from js/.
  const modules = fs.readdirSync(path.join(web, "js")).filter((f) => f.endsWith(".js"));
  const weight = { html: size("index.html"), css: size("app.css"), js: modules.reduce((s, f) => s + size(path.join("js", f)), size("app.js")) };
  const fonts = fs
    .readdirSync(path.join(web, "font"))
    .filter((f) => f.endsWith(".woff2"))
    .reduce((s, f) => s + size(path.join("font", f)), 0);

  const chromium = browser.version();
  console.log(
    `menu: ${ITEMS} items requested; on screen ${stats.cards} cards in ${stats.sections} sections, ${stats.pictures} pictures, ${stats.elements} elements in #app`
  );
  const load = fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  console.log(`browser: Chromium ${chromium}, headless; ${new Date().toISOString()}; load average ${load} on ${(await import("node:os")).cpus().length} CPUs`);
  console.log(`renderMenu(true) via cart "+" (n=${redraws.length}): median ${ms(median(redraws))}, p90 ${ms(p90(redraws))}, max ${ms(Math.max(...redraws))}`);
  console.log(`  of which the page's script (tap handler up to the mount) median ${ms(median(scripts))}`);
  console.log(`  main-thread CPU time of the tap's handler (trace, n=${clickCpu.length}): median ${ms(median(clickCpu))}, p90 ${ms(p90(clickCpu))}`);
  console.log(`item sheet open   (n=${sheets.length}): median ${ms(median(sheets))}, p90 ${ms(p90(sheets))}, max ${ms(Math.max(...sheets))}`);
  console.log(`navigation → welcome (n=${loads.length}): median ${ms(median(loads))}, p90 ${ms(p90(loads))}`);
  console.log(
    `page weight: HTML ${weight.html} + CSS ${weight.css} + JS ${weight.js} = ${weight.html + weight.css + weight.js} bytes (fonts ${fonts} bytes, icon ${size("icon.png")} bytes)`
  );
  if (redraws.length !== TAPS || sheets.length !== SHEETS) {
    console.error(`probe saw ${redraws.length}/${TAPS} redraws and ${sheets.length}/${SHEETS} sheets`);
    process.exitCode = 1;
  }
} finally {
  await browser?.close();
  await kiosk?.stop();
  await cloud.stop();
}
