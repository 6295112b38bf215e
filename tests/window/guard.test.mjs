// The page-guard script that the kiosk window injects, run in Chromium from
// the very file the executable embeds.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(join(process.env.OVRIN_SOURCE_DIR, "package.json"));
const { chromium } = require("playwright-core");

const GUARD = readFileSync(join(process.env.OVRIN_SOURCE_DIR, "src", "window", "page_guard.js"), "utf8");
const ORIGIN = "http://kiosk.test";

// The page records, after the guard's own listeners, whether each event
// arrived cancelled. A button stops its own context menu from bubbling.
const PAGE = `<!doctype html><html><head><script>
  window.flagAtParse = window.__OVRIN_WINDOWS__;
  window.seen = [];
  const note = (e) => seen.push({ type: e.type, prevented: e.defaultPrevented });
  for (const t of ["keydown", "wheel", "contextmenu"]) window.addEventListener(t, note, { passive: true });
</script></head><body style="height:3000px;margin:0">
<button id="own" style="width:200px;height:100px">own menu</button>
<script>document.getElementById("own").addEventListener("contextmenu", (e) => { note(e); e.stopPropagation(); });</script>
</body></html>`;

let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
});

async function openPage({ guard = true, html = PAGE } = {}) {
  const page = await browser.newPage();
  await page.route(`${ORIGIN}/**`, (route) => route.fulfill({ contentType: "text/html", body: html }));
  if (guard) await page.addInitScript({ content: GUARD });
  await page.goto(`${ORIGIN}/`);
  return page;
}

const lastSeen = (page) => page.evaluate(() => window.seen.at(-1));

test("the flag is set before the page's own scripts, and nothing else is added to the global scope", async () => {
  const bare = `<!doctype html><html><body></body></html>`;
  const names = async (guard) => {
    const page = await openPage({ guard, html: bare });
    const list = await page.evaluate(() => Object.getOwnPropertyNames(window));
    await page.close();
    return list;
  };
  const [without, withGuard] = [await names(false), await names(true)];
  assert.deepEqual(
    withGuard.filter((n) => !without.includes(n)),
    ["__OVRIN_WINDOWS__"]
  );
  assert.ok(!without.includes("__OVRIN_WINDOWS__"));

  const page = await openPage();
  assert.equal(await page.evaluate(() => window.flagAtParse), true);
  await page.close();
});

test("real key presses: browser shortcuts arrive cancelled, ordinary keys and Alt+F4 do not", async () => {
  const page = await openPage();
  const cases = [
    ["Control+r", true],
    ["Control+KeyP", true],
    ["Control+Minus", true],
    ["F5", true],
    ["Shift+F5", true],
    ["Alt+F12", true],
    ["Control+a", false],
    ["r", false],
    ["F1", false],
    ["Alt+F4", false],
  ];
  for (const [keys, cancelled] of cases) {
    await page.keyboard.press(keys);
    const ev = await lastSeen(page);
    assert.equal(ev.type, "keydown", keys);
    assert.equal(ev.prevented, cancelled, keys);
  }
  await page.close();
});

test("every listed key value, in any case, with and without modifiers", async () => {
  const page = await openPage();
  const ctrlKeys = ["p", "f", "g", "j", "h", "s", "o", "u", "r", "n", "t", "w", "+", "-", "=", "0"];
  const anyKeys = ["F3", "F5", "F7", "F11", "F12", "BrowserBack", "BrowserForward"];
  const mods = [{}, { ctrlKey: true }, { altKey: true }, { shiftKey: true }, { metaKey: true }];
  const cases = [
    ...ctrlKeys.map((key) => [{ key, ctrlKey: true }, true]),
    ...ctrlKeys.map((key) => [{ key: key.toUpperCase(), ctrlKey: true, shiftKey: true }, true]),
    ...ctrlKeys.map((key) => [{ key }, false]),
    ...ctrlKeys.map((key) => [{ key, altKey: true }, false]),
    ...ctrlKeys.map((key) => [{ key, metaKey: true }, false]),
    ...anyKeys.flatMap((key) => mods.map((m) => [{ key, ...m }, true])),
    ...anyKeys.map((key) => [{ key: key.toLowerCase() }, true]),
    [{ key: "F4", altKey: true }, false],
    [{ key: "F6" }, false],
    [{ key: "a", ctrlKey: true }, false],
    [{ key: "Enter", ctrlKey: true }, false],
    [{ key: "Escape" }, false],
    [{ key: "pp", ctrlKey: true }, false],
    [{ key: "", ctrlKey: true }, false],
  ];
  const results = await page.evaluate(
    (list) => list.map(([init]) => !document.body.dispatchEvent(new KeyboardEvent("keydown", { ...init, bubbles: true, cancelable: true }))),
    cases
  );
  const wrong = cases.filter(([, want], i) => results[i] !== want).map(([init, want]) => ({ ...init, want }));
  assert.deepEqual(wrong, []);

  // A keydown without any key value (a plain Event) passes untouched.
  const plain = await page.evaluate(() => {
    const e = new Event("keydown", { bubbles: true, cancelable: true });
    return document.body.dispatchEvent(e);
  });
  assert.equal(plain, true);
  await page.close();
});

test("Ctrl with the wheel is cancelled, the plain wheel is not", async () => {
  const page = await openPage();
  await page.mouse.move(300, 300);
  await page.mouse.wheel(0, 200);
  assert.deepEqual(await lastSeen(page), { type: "wheel", prevented: false });
  await page.keyboard.down("Control");
  await page.mouse.wheel(0, -200);
  await page.keyboard.up("Control");
  assert.deepEqual(await lastSeen(page), { type: "wheel", prevented: true });
  await page.close();
});

test("every context menu is cancelled, even one the page keeps from bubbling", async () => {
  const page = await openPage();
  await page.mouse.click(500, 500, { button: "right" });
  assert.deepEqual(await lastSeen(page), { type: "contextmenu", prevented: true });
  await page.mouse.click(50, 50, { button: "right" }); // on the button
  assert.deepEqual(await lastSeen(page), { type: "contextmenu", prevented: true });
  assert.equal(await page.evaluate(() => window.seen.filter((e) => e.type === "contextmenu").length), 2);
  await page.close();
});
