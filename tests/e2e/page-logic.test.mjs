// Page behaviour against scripted replies: the kiosk service serves the real
// page, and the browser answers its local and cloud calls from each test's
// fixture, so every edge of a rule can be set up exactly.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startOvrin, launchBrowser, newPage, until, waitScreen, screenClass, settled, pauseClock, SOURCE_DIR, PORTRAIT, LANDSCAPE } from "./lib/harness.mjs";
import { mockService, mockPayments, hold, fence, json, menu, PAIRED, UNPAIRED, CDN } from "./lib/fixtures.mjs";
import {
  addButton,
  app,
  button,
  card,
  cartBar,
  cartButton,
  cartRegion,
  categories,
  chosenProvider,
  codeField,
  countOf,
  currentCategory,
  greeting,
  groupNames,
  heading,
  hook,
  inCart,
  itemList,
  key,
  less,
  more,
  option,
  pairError,
  portions,
  serviceButton,
  sheet,
  shownLines,
  staffCorner,
  stepper,
  TA,
  tapCategory,
  textsOf,
  toPayButton,
} from "./lib/find.mjs";

let kiosk;
let browser;

before(async () => {
  kiosk = await startOvrin({ cloud: "http://127.0.0.1:9" });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await kiosk?.stop();
});

async function open(init, { viewport = PORTRAIT, clock = false, storage } = {}) {
  const page = await newPage(browser, viewport);
  if (storage) await page.addInitScript((s) => localStorage.setItem("ovrin.lang", s), storage);
  if (clock) await page.clock.install();
  const svc = await mockService(page, init);
  await page.goto(kiosk.base + "/");
  return { page, svc };
}

async function toMenu(page) {
  await waitScreen(page, "welcome");
  await greeting(page).click();
  await waitScreen(page, "service");
  await serviceButton(page).click();
  await waitScreen(page, "menu");
}

// From the welcome screen to the QR of the first provider, with one salad in the cart.
async function toQr(page) {
  await toMenu(page);
  await card(page, "Caesar").click();
  await addButton(page).click();
  await cartButton(page).click();
  await toPayButton(sheet(page)).click();
  await waitScreen(page, "pay.has-qr");
}

// Each menu card marked with its markup; cardChanges then names the cards
// that are new elements and the kept ones whose markup changed since.
const markCards = (page) => page.evaluate(() => document.querySelectorAll('[data-fk^="card:"]').forEach((c) => (c.seen = c.outerHTML)));
const cardChanges = (page) =>
  page.evaluate(() => {
    const out = { built: [], changed: [] };
    for (const c of document.querySelectorAll('[data-fk^="card:"]')) {
      const name = c.querySelector('[data-hook="item-name"]').textContent;
      if (c.seen === undefined) out.built.push(name);
      else if (c.seen !== c.outerHTML) out.changed.push(name);
    }
    return out;
  });

// The part of two boxes that lies in both.
function overlap(a, b) {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const box = { x, y, width: Math.min(a.x + a.width, b.x + b.width) - x, height: Math.min(a.y + a.height, b.y + b.height) - y };
  assert.ok(box.width > 0 && box.height > 0, `no overlap of ${JSON.stringify(a)} and ${JSON.stringify(b)}`);
  return box;
}

// Two clicks in quick succession at the middle of `target` (a locator, or a
// box measured earlier), as the browser reports a double tap: the second
// with a click count of 2.
async function doubleTap(page, target) {
  const box = typeof target.boundingBox === "function" ? await target.boundingBox() : target;
  await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
}

describe("shell", () => {
  test("boot retries every 2 s while the local service is down, then shows welcome", async () => {
    let asked = 0;
    const { page, svc } = await open(
      {
        handlers: {
          "GET /local/state": (route) => (++asked <= 2 ? route.abort("connectionrefused") : json(route, 200, PAIRED)),
        },
      },
      { clock: true }
    );
    await until(() => svc.count("GET /local/state") === 1, "first state request");
    assert.equal(await page.locator("#app").innerHTML(), "");
    await page.clock.runFor(2000);
    await until(() => svc.count("GET /local/state") === 2, "second state request");
    assert.equal(await page.locator("#app").innerHTML(), "");
    await page.clock.runFor(2000);
    await waitScreen(page, "welcome");
    assert.equal(svc.count("GET /local/state"), 3);
    await page.context().close();
  });

  test("defines no global names and shows no script errors", async () => {
    const { page } = await open();
    await waitScreen(page, "welcome");
    const extra = await page.evaluate(async () => {
      const frame = document.createElement("iframe");
      document.body.append(frame);
      const clean = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      frame.remove();
      return Object.getOwnPropertyNames(window).filter((k) => !clean.has(k));
    });
    assert.deepEqual(extra, []);
    assert.deepEqual(page.errors || [], []);
    await page.context().close();
  });

  test("the page is native modules: every one is loaded, each served as JavaScript", async () => {
    const page = await newPage(browser);
    const scripts = new Map();
    page.on("response", (r) => {
      if (r.request().resourceType() === "script") scripts.set(new URL(r.url()).pathname, r.headers()["content-type"]);
    });
    await mockService(page);
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    const modules = fs.readdirSync(path.join(SOURCE_DIR, "web", "js")).filter((f) => f.endsWith(".js"));
    const want = ["/app.js", ...modules.map((f) => `/js/${f}`)].sort();
    assert.deepEqual([...scripts.keys()].sort(), want);
    for (const [p, type] of scripts) assert.equal(type, "text/javascript; charset=utf-8", p);
    assert.equal(await page.locator('script[type="module"][src="app.js"]').count(), 1);
    assert.deepEqual(page.errors || [], []);
    await page.context().close();
  });

  test("money, pictures and initials on the cards", async () => {
    const { page } = await open({}, { storage: "en" });
    await toMenu(page);
    const table = [
      // name, price text, picture src (null: initial letter), initial
      ["Tea", "0 UZS", `${CDN}/t.png?w=200`],
      ["Juice", "0 UZS", "https://img.example.org/j.png?a=b"],
      ["Lemonade", "1 234 568 UZS", "/nowhere/l.png"],
      ["Classic burger", "25 000 UZS", `${CDN}/i/b1.jpg?x=1&w=480`],
      ["veggie wrap", "1 500 UZS", null, "V"],
    ];
    for (const [name, price, src, letter] of table) {
      const c = card(page, name);
      assert.equal(await c.getByText(price, { exact: true }).count(), 1, name);
      // The card's one picture, or the initial drawn in its place.
      if (src) assert.equal(await c.locator("img").getAttribute("src"), src, name);
      else assert.deepEqual([await c.locator("img").count(), await c.getByText(letter, { exact: true }).count()], [0, 1], name);
      if (src) assert.equal(await c.locator("img").getAttribute("loading"), "lazy");
    }
    // The nameless item: "?" and a negative amount.
    const nameless = page.locator('section[data-cat="c2"]').getByRole("button").nth(3);
    assert.equal(await nameless.getByText("?", { exact: true }).count(), 1);
    assert.equal(await nameless.getByText("-1 234 UZS", { exact: true }).count(), 1);
    await page.context().close();
  });

  test("a saved language without a table gives Uzbek, no marked chip and that lang attribute", async () => {
    const { page } = await open({}, { storage: "de" });
    await waitScreen(page, "welcome");
    assert.equal(await greeting(page).textContent(), "Xush kelibsiz!");
    assert.equal(await page.locator('[data-fk^="lang:"][aria-pressed="true"]').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "de");
    await page.context().close();
  });

  test("two refusals together refresh the state once; a refusal while still paired stays put", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const { page, svc } = await open();
    await waitScreen(page, "welcome");
    svc.state.handlers["POST /local/unpair"] = (route) => json(route, 401, { message: "no" });
    svc.state.handlers["GET /local/state"] = async (route) => {
      await gate;
      return json(route, 200, PAIRED);
    };
    const before = svc.count("GET /local/state");
    const start = svc.calls.length;
    // Two refused calls while the first refresh is still held: the staff menu's unpair, twice.
    for (let i = 0; i < 2; i++) {
      await staffCorner(page).evaluate((el) => [1, 2, 3, 4, 5].forEach(() => el.click()));
      await button(sheet(page), "Kioskni uzish").click();
      await button(sheet(page), "Ha").click();
    }
    await until(() => svc.count("POST /local/unpair") === 2, "two unpair calls");
    release();
    await until(() => page.locator("#toast").isVisible(), "toast");
    // Still paired: the page stays on the welcome screen, showing the refusal.
    await waitScreen(page, "welcome");
    assert.equal(await page.locator("#toast").textContent(), "no");
    // A third refusal after the refresh ended refreshes again.
    await staffCorner(page).evaluate((el) => [1, 2, 3, 4, 5].forEach(() => el.click()));
    await button(sheet(page), "Kioskni uzish").click();
    await button(sheet(page), "Ha").click();
    await until(() => svc.count("GET /local/state") - before === 2, "second refresh");
    // The third refusal comes after the second one's reply was long handled,
    // so a refresh for the second would stand before it.
    const seq = svc.calls
      .slice(start)
      .map((c) => c.key)
      .filter((k) => k === "POST /local/unpair" || k === "GET /local/state");
    assert.deepEqual(
      seq,
      ["POST /local/unpair", "GET /local/state", "POST /local/unpair", "POST /local/unpair", "GET /local/state"],
      "one refresh for two refusals"
    );
    await page.context().close();
  });
});

describe("toast and idle prompt", () => {
  test("the toast hides itself 3.5 s after the last notice, and a new notice restarts the wait", async () => {
    const { page } = await open({}, { clock: true });
    await waitScreen(page, "welcome");
    await pauseClock(page);
    const offline = () => page.evaluate(() => window.dispatchEvent(new Event("offline")));
    await offline();
    assert.equal(await page.locator("#toast").isVisible(), true);
    await page.clock.runFor(3000);
    await offline(); // restarts the 3.5 s
    await page.clock.runFor(3000);
    assert.equal(await page.locator("#toast").isVisible(), true, "hidden by the first notice's timer");
    await page.clock.runFor(600);
    assert.equal(await page.locator("#toast").isHidden(), true, "still shown 3.6 s after the last notice");
    await page.context().close();
  });

  test("the idle prompt's start over returns to the welcome screen with an empty cart", async () => {
    const { page } = await open({}, { clock: true });
    await pauseClock(page);
    await toMenu(page);
    await card(page, "Caesar").click();
    await addButton(page).click();
    assert.equal(await cartButton(page).isDisabled(), false);
    await page.clock.runFor(122000);
    await until(async () => (await heading(sheet(page)).textContent()) === "Hali shu yerdamisiz?", "idle prompt");
    await button(sheet(page), "Boshidan").click();
    await waitScreen(page, "welcome");
    assert.equal(await page.locator("#modal").isHidden(), true);
    await toMenu(page);
    assert.equal(await cartButton(page).isDisabled(), true, "cart emptied");
    await page.context().close();
  });
});

describe("wall clock steps", () => {
  // The wall clock (Date) is set an hour forward or back, as time sync does
  // to a drifted clock; the page's monotonic clock runs on undisturbed.
  const HOUR = 3600000;
  async function stepWallClock(page, ms) {
    await page.clock.setSystemTime((await page.evaluate(() => Date.now())) + ms);
  }
  const tapCorner = (page, n) => staffCorner(page).evaluate((el, n) => Array.from({ length: n }, () => el.click()), n);
  const staffOpen = async (page) => (await page.locator("#modal").isVisible()) && (await heading(sheet(page)).textContent()) === "Xodim menyusi";

  test("idle time is measured on the monotonic clock: a step neither ends the visit at once nor holds off the prompt", async () => {
    for (const step of [HOUR, -HOUR]) {
      const { page, svc } = await open({}, { clock: true });
      await pauseClock(page);
      await toMenu(page);
      await card(page, "Caesar").click();
      await addButton(page).click();
      await stepWallClock(page, step);
      await page.clock.runFor(4000);
      await fence(page, svc);
      assert.match(await screenClass(page), /\bmenu\b/, `${step}: the visit goes on`);
      assert.equal(await page.locator("#modal").isHidden(), true, `${step}: no prompt yet`);
      // 122 s after the last touch the prompt, 142 s after it the welcome screen.
      await page.clock.runFor(118000);
      await until(async () => (await heading(sheet(page)).textContent()) === "Hali shu yerdamisiz?", `${step}: idle prompt`);
      await page.clock.runFor(20000);
      await waitScreen(page, "welcome");
      await page.context().close();
    }
  });

  test("the staff corner counts taps within 3 s of the monotonic clock, whatever the wall clock does between them", async () => {
    const table = [
      // wall clock step after the second tap, page clock run before the third, staff menu after five taps
      [HOUR, 0, true],
      [-HOUR, 3500, false],
    ];
    for (const [step, wait, opens] of table) {
      const { page } = await open({}, { clock: true });
      await waitScreen(page, "welcome");
      await pauseClock(page);
      await tapCorner(page, 2);
      await stepWallClock(page, step);
      await page.clock.runFor(wait);
      await tapCorner(page, 3);
      assert.equal(await staffOpen(page), opens, `step ${step}`);
      if (!opens) {
        // The third tap opened a new window: two more fill it.
        await tapCorner(page, 2);
        assert.equal(await staffOpen(page), true, `step ${step}: new window`);
      }
      await page.context().close();
    }
  });
});

describe("code pairing screen", () => {
  test("the field keeps upper-cased letters and digits, at most 6; the keyboard obeys its limits", async () => {
    const { page } = await open({ local: UNPAIRED });
    await waitScreen(page, "pair");
    const field = codeField(page);
    await until(() => field.evaluate((el) => el === document.activeElement), "focus in the code field");
    const table = [
      ["ab-1 c", "AB1C"],
      ["k10sk1xyz", "K10SK1"],
      ["il o01", "ILO01"],
    ];
    for (const [typed, want] of table) {
      await field.fill("");
      await field.pressSequentially(typed);
      assert.equal(await field.inputValue(), want, typed);
    }
    // Pasting 8 characters keeps the first 6.
    await field.fill("abcdefgh");
    assert.equal(await field.inputValue(), "ABCDEF");

    const keys = await textsOf(hook(page, "keys").getByRole("button"));
    assert.equal(keys.join(""), "ABCDEFGHJKMNPQRSTUVWXYZ23456789\u2190");
    const key = (k) => button(hook(page, "keys"), k);
    await field.fill("");
    for (const k of ["2", "3", "4", "5", "6", "7", "8"]) await key(k).click();
    assert.equal(await field.inputValue(), "234567", "keys beyond 6 ignored");
    // The backspace key (drawn as an arrow) is named for what it does.
    for (let i = 0; i < 8; i++) await key(TA().backspace).click();
    assert.equal(await field.inputValue(), "", "backspace on empty does nothing");
    await page.context().close();
  });

  test("short codes are not sent; refusals show the message and keep the code; language redraws empty", async () => {
    const { page, svc } = await open({ local: UNPAIRED });
    await waitScreen(page, "pair");
    const field = codeField(page);
    const hint = await page.locator("#pair-hint").textContent();
    await field.fill("ABC12");
    await field.press("Enter");
    assert.equal(await pairError(page).textContent(), hint);
    await button(app(page), "Ulash").click();
    assert.equal(svc.count("POST /local/pair"), 0);

    const replies = [
      [400, { message: "Kod noto\u2018g\u2018ri" }, "Kod noto\u2018g\u2018ri"],
      [500, "plain text, not JSON", "Xatolik yuz berdi. Qayta urinib ko\u2018ring."],
      [400, "", "Xatolik yuz berdi. Qayta urinib ko\u2018ring."],
    ];
    await field.fill("ABC123");
    for (const [status, body, shown] of replies) {
      svc.state.handlers["POST /local/pair"] = (route) => json(route, status, body);
      await button(app(page), "Ulash").click();
      await until(async () => (await pairError(page).textContent()) === shown, `message ${shown}`);
      assert.equal(await button(app(page), "Ulash").isEnabled(), true);
      assert.equal(await field.inputValue(), "ABC123");
    }
    const sent = svc.calls.filter((c) => c.key === "POST /local/pair").map((c) => c.body);
    assert.deepEqual(sent, Array(3).fill('{"code":"ABC123"}'));

    await key(page, "lang:en").click();
    assert.equal(await field.inputValue(), "");
    assert.equal(await pairError(page).textContent(), "");
    assert.equal(await button(app(page), "Connect").count(), 1);
    await page.context().close();
  });

  test("a pending pairing ignores Enter and the button; success goes on to the welcome screen", async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const { page, svc } = await open({ local: UNPAIRED });
    svc.state.handlers["POST /local/pair"] = async (route) => {
      await gate;
      svc.state.local = PAIRED;
      return json(route, 200, PAIRED);
    };
    await waitScreen(page, "pair");
    await codeField(page).fill("ABC123");
    await codeField(page).press("Enter");
    await until(() => button(app(page), "Ulash").isDisabled(), "button disabled");
    await codeField(page).press("Enter");
    release();
    await waitScreen(page, "welcome");
    assert.equal(svc.count("POST /local/pair"), 1);
    await page.context().close();
  });
});

describe("box pairing view", () => {
  test("polls every 2 s while pairing; a failure waits for retry; retry polls to the welcome screen", async () => {
    const box = { ...UNPAIRED, tesvo: true, pairing: true };
    const { page, svc } = await open({ local: box }, { clock: true });
    await heading(app(page), "Tesvo orqali ulanmoqda\u2026").waitFor();
    const polls = () => svc.count("GET /local/state");
    const n0 = polls();
    await page.clock.runFor(2000);
    await until(() => polls() === n0 + 1, "a poll");
    svc.state.local = { ...box, pairing: false, pairError: "Tesvo javob bermadi" };
    await page.clock.runFor(2000);
    await heading(app(page), "Tesvo orqali ulanmadi").waitFor();
    assert.deepEqual(await shownLines(app(page)), [
      "!",
      "Tesvo orqali ulanmadi",
      "Tesvo javob bermadi",
      "Qarmo \u2192 Sozlamalar \u2192 Tesvo\u2019da Ovrin shu kompyuterga qo\u2018yilgan va yoqilganini tekshiring.",
      "Qayta urinish",
    ]);
    const n1 = polls();
    await page.clock.runFor(10000);
    await fence(page, svc);
    assert.equal(polls(), n1, "no polls while failed");

    svc.state.handlers["POST /local/tesvo-pair"] = (route) => {
      svc.state.local = { ...PAIRED, tesvo: true };
      return json(route, 200, svc.state.local);
    };
    await button(app(page), "Qayta urinish").click();
    await waitScreen(page, "welcome");
    assert.equal(svc.count("POST /local/tesvo-pair"), 1);
    await page.context().close();
  });
});

describe("menu and item sheet", () => {
  test("categories and items in display order; hidden and sold-out rules", async () => {
    const { page } = await open();
    await toMenu(page);
    assert.deepEqual(await textsOf(categories(page)), ["Drinks", "Burgers", "Salads", "Pies"]);
    assert.deepEqual(await textsOf(itemList(page).getByRole("heading", { level: 2 })), ["Drinks", "Burgers", "Salads", "Pies"]);
    assert.deepEqual(await textsOf(page.locator('section[data-cat="c1"]').locator('[data-hook="item-name"]')), [
      "Classic burger",
      "  veggie wrap",
      "Sold burger",
    ]);
    assert.equal(await card(page, "Ghost").count(), 0);
    assert.equal(await card(page, "Homeless").count(), 0);
    const sold = card(page, "Sold burger");
    assert.match(await sold.getAttribute("class"), /\boff\b/);
    assert.equal(await sold.getByText("Tugadi", { exact: true }).count(), 1);
    // Marked inactive for assistive technology, but a guest can still tap it.
    assert.equal(await sold.getAttribute("aria-disabled"), "true");
    await sold.click({ force: true });
    assert.equal(await page.locator("#modal").isHidden(), true, "sold-out card does not open");
    // First visible category is marked; markup in menu data stays text.
    assert.deepEqual(await textsOf(currentCategory(page)), ["Drinks"]);
    await card(page, "Classic burger").click();
    assert.equal(await sheet(page).getByText("Beef, <b>cheddar</b> & pickles", { exact: true }).count(), 1);
    // The sheet's one picture.
    assert.equal(await sheet(page).locator("img").getAttribute("src"), `${CDN}/i/b1.jpg?x=1&w=960`);
    await page.context().close();
  });

  test("option limits, stepper, price and the required rule", async () => {
    const { page } = await open();
    await toMenu(page);
    await card(page, "Classic burger").click();
    const add = addButton(page);
    // A group's heading and whether its rule still asks for a choice ("need", a state the heading shows).
    const heads = () =>
      sheet(page)
        .getByRole("heading", { level: 3 })
        .evaluateAll((els) => els.map((e) => [e.textContent, e.querySelector("small").className]));
    assert.deepEqual(await heads(), [
      ["Breadmajburiy", "need"],
      ["Extras4 tagacha", ""],
    ]);
    assert.equal(await add.textContent(), "Majburiy tanlovni belgilang");
    assert.equal(await add.isDisabled(), true);

    // A choice changes the sheet in place: the sheet, its picture and every
    // row stay the elements they were, so only what changed is drawn again.
    const parts = "#modal .sheet, #modal .hero, #modal .opt";
    await page.evaluate((sel) => document.querySelectorAll(sel).forEach((el) => (el.kept = true)), parts);
    // Single choice: the tick moves and cannot be removed.
    await option(page, "Black").click();
    const kept = await page.evaluate((sel) => Array.from(document.querySelectorAll(sel), (el) => el.kept === true), parts);
    assert.deepEqual(kept, Array(6).fill(true), "sheet, picture and four rows kept");
    await option(page, "White").click();
    await option(page, "White").click();
    assert.deepEqual(await textsOf(sheet(page).getByRole("radio", { checked: true })), ["\u2713White"]);
    assert.equal(await option(page, "White").getAttribute("aria-checked"), "true");
    await option(page, "Black").click();

    // Bacon (max 1) plus Cheese (max 3) in a group of at most 4.
    await option(page, "Bacon").click();
    await option(page, "Cheese").click();
    const cheese = () => stepper(sheet(page), "Cheese");
    assert.equal(await countOf(cheese()), "1");
    await option(page, "Cheese").click();
    assert.equal(await countOf(cheese()), "1", "row tap leaves a multi option alone");
    const plus = () => more(cheese());
    const minus = () => less(cheese());
    for (let i = 0; i < 4; i++) await plus().click();
    assert.equal(await countOf(cheese()), "3", "stops at 3 (group full at 4)");
    await option(page, "Bacon").click();
    assert.equal(await option(page, "Bacon").getAttribute("aria-checked"), "false", "bacon cleared");
    await minus().click();
    assert.equal(await minus().textContent(), "\u2212");
    // 25000 + Black 2000 + 2 × Cheese 3000, two portions.
    await more(portions(page)).click();
    assert.equal(await add.textContent(), "Savatchaga qo\u2018shish \u00B7 66 000 so\u2018m");
    assert.equal(await sheet(page).getByText(/^\+/).first().textContent(), "+2 000 so\u2018m");
    await minus().click();
    await minus().click();
    assert.equal(await cheese().count(), 0, "minus at 1 removes");
    await page.context().close();
  });

  test("groups without modifiers, minimum 2, no maximum, and defaults above the limit", async () => {
    const { page } = await open({}, { storage: "en" });
    await toMenu(page);
    await card(page, "Caesar").click();
    assert.equal(await sheet(page).getByRole("heading", { level: 3 }).count(), 0);
    for (const fact of ["250 g", "321 kcal"]) assert.equal(await sheet(page).getByText(fact, { exact: true }).count(), 1, fact);
    assert.equal(await addButton(page).textContent(), "Add to cart \u00B7 30 000 UZS");
    await key(sheet(page), "back").click();

    await card(page, "Greek").click();
    assert.deepEqual(
      await sheet(page)
        .getByRole("heading", { level: 3 })
        .evaluateAll((els) => els.map((e) => e.querySelector("small").textContent)),
      ["required", "up to 99"]
    );
    const add = addButton(page);
    // Olives start at 2 although their maximum is 1: both count in the price.
    await option(page, "Garlic").click();
    assert.equal(await add.isDisabled(), true, "one sauce is not enough");
    await option(page, "Chili").click();
    assert.equal(await add.textContent(), "Add to cart \u00B7 22 000 UZS");
    await option(page, "Olives").click();
    assert.equal(await add.textContent(), "Add to cart \u00B7 20 000 UZS", "a tap clears the default");
    // The group without maximum takes 99 units in all.
    await option(page, "Feta").click();
    await page.evaluate(() => {
      for (let i = 0; i < 120; i++) {
        document.querySelector('[role="dialog"] [role="group"][aria-label="Feta"] [data-fk$=":+"]').click();
      }
    });
    assert.equal(await countOf(stepper(sheet(page), "Feta")), "99");
    await page.context().close();
  });

  test("option entries that are not records are skipped; a group left without options is not shown", async () => {
    const m = menu();
    Object.assign(
      m.items.find((i) => i.id === "s1"),
      {
        hasModifiers: true,
        modifierGroups: [
          { id: "g6", name: "Dressing", required: true, maxQuantity: 1, options: [null, 7, "oil", [], { id: "o11", name: "Mayo", price: 1000 }, null] },
          { id: "g7", name: "Broken", required: true, options: [null, false] },
        ],
      }
    );
    const { page } = await open({ menu: m });
    await toMenu(page);
    await card(page, "Caesar").click();
    assert.deepEqual(
      await sheet(page)
        .getByRole("heading", { level: 3 })
        .evaluateAll((els) => els.map((e) => e.querySelector("span").textContent)),
      ["Dressing"]
    );
    // One choice, Mayo.
    assert.equal(await sheet(page).locator('[role="radio"], [role="checkbox"]').count(), 1);
    assert.equal(await option(page, "Mayo").count(), 1);
    await option(page, "Mayo").click();
    await addButton(page).click();
    await cartButton(page).click();
    assert.deepEqual(await groupNames(sheet(page)), ["Caesar: Mayo"]);
    assert.equal(await hook(sheet(page), "line-sum").textContent(), "31 000 so\u2018m");
    assert.deepEqual(page.errors || [], []);
    await page.context().close();
  });

  test("equal configurations merge into one line up to 99; others add a line; the badge sums both", async () => {
    const { page } = await open();
    await toMenu(page);
    async function addBurger(opts, n = 1) {
      await card(page, "Classic burger").click();
      for (const o of opts) await option(page, o).click();
      for (let i = 1; i < n; i++) await more(portions(page)).click();
      await addButton(page).click();
    }
    await addBurger(["White", "Cheese", "Bacon"]);
    await addBurger(["Bacon", "White", "Cheese"], 2);
    assert.equal(await inCart(card(page, "Classic burger")).textContent(), "Savatchada: 3");
    await addBurger(["Black"]);
    assert.equal(await inCart(card(page, "Classic burger")).textContent(), "Savatchada: 4");
    assert.equal((await cartBar(page)).count, "4 ta taom");
    assert.equal(await cartButton(page).textContent(), "Savatcha (4)");

    // 60 + 60 portions of the same salad leave 99.
    for (let round = 0; round < 2; round++) {
      await card(page, "Caesar").click();
      await page.evaluate(() => {
        for (let i = 1; i < 60; i++) document.querySelector('[role="dialog"] [data-fk="qty:+"]').click();
      });
      await addButton(page).click();
    }
    assert.equal(await inCart(card(page, "Caesar")).textContent(), "Savatchada: 99");
    await cartButton(page).click();
    // One stepper per cart line, named for its item and options.
    const lines = sheet(page).getByRole("group");
    assert.deepEqual(await groupNames(sheet(page)), ["Classic burger: White, Cheese, Bacon", "Classic burger: Black", "Caesar"]);
    assert.deepEqual(await Promise.all((await lines.all()).map(countOf)), ["3", "1", "99"]);
    await page.context().close();
  });

  test("the cart sheet closes itself when its last line goes; start over asks only with a cart", async () => {
    const { page } = await open();
    await toMenu(page);
    await key(page, "startover").click();
    await waitScreen(page, "welcome");
    await greeting(page).click();
    await serviceButton(page, 1).click();
    await waitScreen(page, "menu");
    assert.equal(await hook(page, "service").textContent(), "\u{1F6CD}\uFE0F Olib ketish");
    assert.equal(await cartButton(page).isDisabled(), true);
    await card(page, "Caesar").click();
    await more(portions(page)).click();
    await addButton(page).click();
    await cartButton(page).click();
    assert.equal(await toPayButton(sheet(page)).textContent(), "To\u2018lovga o\u2018tish \u00B7 60 000 so\u2018m");
    await less(sheet(page).getByRole("group").first()).click();
    assert.equal(await hook(sheet(page), "line-sum").textContent(), "30 000 so\u2018m");
    assert.equal((await cartBar(page)).total, "30 000 so\u2018m", "menu behind stays current");
    await less(sheet(page).getByRole("group").first()).click();
    assert.equal(await page.locator("#modal").isHidden(), true);
    assert.equal((await cartBar(page)).count, "Savatchangiz bo\u2018sh");

    // Start over: a backdrop tap on the question changes nothing, "Ha" empties the cart.
    await card(page, "Caesar").click();
    await addButton(page).click();
    await key(page, "startover").click();
    assert.equal(await heading(sheet(page)).textContent(), "Savatcha tozalanib, bosh ekranga qaytiladi. Davom etasizmi?");
    await page.locator("#modal").click({ position: { x: 10, y: 10 } });
    assert.equal(await page.locator("#modal").isHidden(), true);
    assert.equal(await inCart(card(page, "Caesar")).textContent(), "Savatchada: 1");
    await key(page, "startover").click();
    await button(sheet(page), "Ha").click();
    await waitScreen(page, "welcome");
    await greeting(page).click();
    await serviceButton(page).click();
    assert.equal(await inCart(card(page, "Caesar")).count(), 0);
    await page.context().close();
  });
  test("a cart change changes only the count of the cards whose count changed, in place; the screen is what a full redraw builds", async () => {
    const { page, svc } = await open({}, { clock: true, viewport: LANDSCAPE });
    await toMenu(page);
    for (const name of ["Tea", "Juice"]) {
      await card(page, name).click();
      await addButton(page).click();
    }
    // A stepper of a cart line, then the count each card tells (null: none).
    const steps = [
      ["Tea", more, { Tea: 2, Juice: 1 }],
      ["Juice", less, { Tea: 2, Juice: null }],
      ["Tea", less, { Tea: 1, Juice: null }],
    ];
    const cards = '[data-fk^="card:"]';
    for (const [name, tap, want] of steps) {
      await markCards(page);
      await tap(stepper(cartRegion(page), name)).click();
      for (const [item, q] of Object.entries(want)) {
        const told = inCart(card(page, item));
        assert.deepEqual(await told.allTextContents(), q === null ? [] : [`Savatchada: ${q}`], `${item} after ${name}`);
      }
      assert.deepEqual(await cardChanges(page), { built: [], changed: [name] }, "only the card whose count changed changes, and in place");
    }
    assert.equal(await card(page, "Sold burger").getAttribute("aria-disabled"), "true");

    // The timed refresh brings a new menu, which is drawn whole: the same screen.
    // (A field the page does not show makes the reply new.)
    const inPlace = await app(page).innerHTML();
    svc.state.menu = { ...menu(), revision: 2 };
    await markCards(page);
    await page.keyboard.press("Shift"); // a touch, so the idle prompt stays away
    await page.clock.runFor(60000);
    await until(() => page.evaluate((sel) => Array.from(document.querySelectorAll(sel)).every((c) => !c.seen), cards), "menu drawn whole");
    assert.equal(await app(page).innerHTML(), inPlace);
    assert.equal(svc.count("GET /api/v1/menu"), 2);
    await page.context().close();
  });
  test("the next guest on the same menu gets the last screen brought up to date: what a first visit builds, sections kept at their heights", async () => {
    const { page } = await open({}, { viewport: LANDSCAPE });
    await toMenu(page);
    await card(page, "Tea").click();
    await addButton(page).click();
    await markCards(page);
    await key(page, "startover").click();
    await button(sheet(page), "Ha").click();
    await waitScreen(page, "welcome");
    await greeting(page).click();
    await serviceButton(page, 1).click();
    await waitScreen(page, "menu");
    assert.deepEqual(await cardChanges(page), { built: [], changed: ["Tea"] }, "only the card whose count changed changes, and in place");
    // Its sections keep the heights the first guest's "+" gave them.
    const unsized = (html) => html.replace(/<section ([^>]*?) class="sized" style="--h:[\d.]+px">/g, "<section $1>");
    const reused = await app(page).innerHTML();
    assert.match(reused, /<section [^>]*class="sized"/);

    const first = await open({}, { viewport: LANDSCAPE });
    await waitScreen(first.page, "welcome");
    await greeting(first.page).click();
    await serviceButton(first.page, 1).click();
    await waitScreen(first.page, "menu");
    assert.equal(unsized(reused), await app(first.page).innerHTML());
    assert.equal(await hook(page, "service").textContent(), "\u{1F6CD}\uFE0F Olib ketish");
    await page.context().close();
    await first.page.context().close();
  });
});

describe("menu loading and refresh", () => {
  test("a minute refresh with an unchanged reply keeps the menu, so the next guest gets the last menu screen; a changed reply gives a new one", async () => {
    const cards = '[data-fk^="card:"]';
    const rename = (svc) => {
      const changed = menu();
      changed.items.find((i) => i.id === "s1").name = "Caesar XL";
      svc.state.menu = changed;
    };
    for (const [label, change, want] of [
      ["unchanged", () => {}, { built: [], changed: ["Tea"] }],
      ["changed", rename, "all"],
    ]) {
      const { page, svc } = await open({}, { clock: true, viewport: LANDSCAPE });
      await toMenu(page);
      await card(page, "Tea").click();
      await addButton(page).click();
      await markCards(page);
      await key(page, "startover").click();
      await button(sheet(page), "Ha").click();
      await waitScreen(page, "welcome");
      change(svc);
      const loads = svc.count("GET /api/v1/menu");
      await page.clock.runFor(60000);
      await until(() => svc.count("GET /api/v1/menu") === loads + 1, `${label}: refreshed`);
      await new Promise((r) => setTimeout(r, 300)); // the reply's handling
      await greeting(page).click();
      await serviceButton(page, 1).click();
      await waitScreen(page, "menu");
      const names = await page.evaluate(
        (sel) => Array.from(document.querySelectorAll(sel), (c) => c.querySelector('[data-hook="item-name"]').textContent),
        cards
      );
      assert.deepEqual(await cardChanges(page), want === "all" ? { built: names, changed: [] } : want, label);
      await page.context().close();
    }
  });

  test("a menu that never loaded is fetched on entry; a failed one shows the error view with retry", async () => {
    let fail = true;
    const { page, svc } = await open({
      handlers: {
        "GET /api/v1/menu": (route) => (fail ? json(route, 503, { message: "Menyu serveri band" }) : json(route, 200, menu())),
      },
    });
    await waitScreen(page, "welcome");
    await greeting(page).click();
    await serviceButton(page).click();
    await heading(app(page), "Menyuni yuklab bo\u2018lmadi").waitFor();
    assert.deepEqual(await shownLines(app(page)), ["!", "Menyuni yuklab bo\u2018lmadi", "Menyu serveri band", "Qayta urinish", "Orqaga"]);
    fail = false;
    const n = svc.count("GET /api/v1/menu");
    await button(app(page), "Qayta urinish").click();
    await waitScreen(page, "menu");
    assert.equal(svc.count("GET /api/v1/menu"), n + 1);
    assert.deepEqual(await textsOf(currentCategory(page)), ["Drinks"]);
    await page.context().close();
  });

  test("every minute: refresh keeps the scroll, moves a vanished category, keeps the menu on failure, never under a sheet", async () => {
    const { page, svc } = await open({}, { clock: true, viewport: LANDSCAPE });
    await toMenu(page);
    const top = await tapCategory(page, categories(page).filter({ hasText: "Salads" }));
    assert.ok(top > 0, "list scrolled towards Salads");

    // The refresh redraws without the entry animation and keeps the offset.
    const changed = menu();
    changed.items.find((i) => i.id === "s1").name = "Caesar XL";
    svc.state.menu = changed;
    const before = (await card(page, "Caesar").boundingBox()).y;
    await page.keyboard.press("Shift"); // a touch, so the idle prompt stays away
    await page.clock.runFor(60000);
    await until(() => card(page, "Caesar XL").count(), "refreshed card");
    assert.match(await page.locator("#app > *").getAttribute("class"), /\bstill\b/);
    assert.equal(await itemList(page).evaluate((el) => el.scrollTop), top);
    assert.equal((await card(page, "Caesar XL").boundingBox()).y, before, "nothing moved on screen");

    // A failed refresh keeps what is on screen and shows nothing.
    svc.state.handlers["GET /api/v1/menu"] = (route) => json(route, 500, { message: "down" });
    await page.keyboard.press("Shift"); // a touch, so the idle prompt stays away
    await page.clock.runFor(60000);
    await until(() => svc.count("GET /api/v1/menu") === 3, "third load");
    assert.equal(await card(page, "Caesar XL").count(), 1);
    assert.equal(await page.locator("#toast").isHidden(), true);

    // With a sheet open nothing is loaded.
    delete svc.state.handlers["GET /api/v1/menu"];
    await card(page, "Caesar XL").click();
    await page.keyboard.press("Shift"); // a touch, so the idle prompt stays away
    await page.clock.runFor(60000);
    assert.equal(svc.count("GET /api/v1/menu"), 3);
    await key(sheet(page), "back").click();

    // The marked category loses its items: the first visible one is marked.
    const gone = menu();
    gone.items = gone.items.filter((i) => i.categoryId !== "c3");
    svc.state.menu = gone;
    await page.keyboard.press("Shift"); // a touch, so the idle prompt stays away
    await page.clock.runFor(60000);
    await until(async () => (await textsOf(categories(page))).length === 3, "salads gone");
    assert.deepEqual(await textsOf(currentCategory(page)), ["Drinks"]);
    await page.context().close();
  });
});

describe("payment races", () => {
  // How often each payment has been asked about.
  const asked = (svc, provider) => svc.count(`GET /api/v1/payments/pay-${provider}`);

  // One poll interval on the held clock, then every payment in `want` has been
  // asked about that many times in all: one more each, never a burst.
  async function pollRound(page, svc, want) {
    await page.clock.runFor(3000);
    await until(() => Object.entries(want).every(([p, n]) => asked(svc, p) === n), `asks ${JSON.stringify(want)}`);
    await fence(page, svc);
    for (const [p, n] of Object.entries(want)) assert.equal(asked(svc, p), n, p);
  }

  async function switchTo(page, svc, provider, attempts) {
    await key(page, `prov:${provider}`).click();
    await until(() => svc.count("POST /api/v1/payments") === attempts, `attempt ${attempts}`);
    await waitScreen(page, "pay.has-qr");
    await until(async () => (await textsOf(chosenProvider(page))).join() === provider[0] + provider.slice(1).toLowerCase(), provider);
  }

  test("a payment the guest left stays asked about on the poll rhythm; a late PAID of it ends on the done screen", async () => {
    const table = [
      {
        name: "paid two polls after the switch",
        async act(page, svc, pay) {
          await pollRound(page, svc, { PAYME: 1 });
          await switchTo(page, svc, "CLICK", 2);
          await pollRound(page, svc, { PAYME: 2, CLICK: 1 });
          await pollRound(page, svc, { PAYME: 3, CLICK: 2 });
          pay.status.PAYME = "PAID";
          await page.clock.runFor(3000);
          return "done";
        },
      },
      {
        name: "paid after the new payment failed and was retried",
        async act(page, svc, pay) {
          await switchTo(page, svc, "CLICK", 2);
          pay.status.CLICK = "FAILED";
          await pollRound(page, svc, { PAYME: 1, CLICK: 1 });
          await heading(app(page), "To\u2018lov amalga oshmadi").waitFor();
          delete pay.status.CLICK;
          await button(app(page), "Qayta urinish").click();
          await until(() => svc.count("POST /api/v1/payments") === 3, "retry");
          await waitScreen(page, "pay.has-qr");
          await pollRound(page, svc, { PAYME: 2, CLICK: 2 });
          pay.status.PAYME = "PAID";
          await page.clock.runFor(3000);
          return "done";
        },
      },
      {
        name: "PAID in the reply of a poll in flight at the switch",
        async act(page, svc, pay) {
          const release = hold(svc, "GET /api/v1/payments/pay-PAYME");
          await page.clock.runFor(3000);
          await until(() => asked(svc, "PAYME") === 1, "poll sent");
          await switchTo(page, svc, "CLICK", 2);
          pay.status.PAYME = "PAID";
          release();
          return "done";
        },
      },
      {
        // An ended payment can no longer be paid: it is asked about no more,
        // and its end is not the screen's.
        name: "CANCELLED in the reply of a poll in flight at the switch",
        async act(page, svc, pay) {
          const release = hold(svc, "GET /api/v1/payments/pay-PAYME");
          await page.clock.runFor(3000);
          await until(() => asked(svc, "PAYME") === 1, "poll sent");
          await switchTo(page, svc, "CLICK", 2);
          pay.status.PAYME = "CANCELLED";
          release();
          await pollRound(page, svc, { PAYME: 1, CLICK: 1 });
          await pollRound(page, svc, { PAYME: 1, CLICK: 2 });
          return "pay.has-qr";
        },
      },
    ];
    for (const row of table) {
      const { page, svc } = await open({}, { clock: true });
      await pauseClock(page);
      const pay = mockPayments(svc);
      await toQr(page);
      const after = await row.act(page, svc, pay);
      await waitScreen(page, after);
      if (after === "done") {
        assert.equal(await hook(page, "order-number").textContent(), "17", row.name);
        // Every poll ends with the order.
        const polls = svc.calls.filter((c) => c.key.startsWith("GET /api/v1/payments/")).length;
        await page.clock.runFor(9000);
        const calls = await fence(page, svc);
        assert.equal(calls.filter((c) => c.key.startsWith("GET /api/v1/payments/")).length, polls, `${row.name}: no polls after done`);
      } else {
        assert.equal(svc.count("GET /api/v1/orders/o1"), 0, row.name);
        assert.deepEqual(await textsOf(chosenProvider(page)), ["Click"], row.name);
      }
      assert.equal(svc.count("POST /api/v1/orders/o1/cancel"), 0, row.name);
      await page.context().close();
    }
  });

  test("a confirmed cancel asks about every payment once more: a PAID one ends on the done screen and the order is not cancelled", async () => {
    const table = [
      // switched to CLICK first, the provider the guest paid on just before
      [false, null],
      [true, null],
      [false, "PAYME"],
      [true, "PAYME"],
      [true, "CLICK"],
    ];
    for (const [switched, paidOn] of table) {
      const what = `${switched ? "PAYME and CLICK" : "PAYME"}, paid on ${paidOn}`;
      const { page, svc } = await open({}, { clock: true });
      await pauseClock(page);
      const pay = mockPayments(svc);
      await toQr(page);
      const made = switched ? ["PAYME", "CLICK"] : ["PAYME"];
      if (switched) await switchTo(page, svc, "CLICK", 2);
      // Paid on the phone; the next poll is not due yet.
      if (paidOn) pay.status[paidOn] = "PAID";
      await key(page, "leave").click();
      const from = svc.calls.length;
      await button(sheet(page), "Ha").click();
      await waitScreen(page, paidOn ? "done" : "welcome");
      if (paidOn) assert.equal(await hook(page, "order-number").textContent(), "17", what);
      else await until(() => svc.count("POST /api/v1/orders/o1/cancel") === 1, "cancel call");
      await page.clock.runFor(9000);
      const sent = (await fence(page, svc))
        .slice(from)
        .map((c) => c.key)
        .filter((k) => k !== "GET /local/fence" && k !== "GET /api/v1/orders/o1");
      const asks = made.map((p) => `GET /api/v1/payments/pay-${p}`);
      // Each payment once, then the cancel only when none was paid; nothing after.
      assert.deepEqual(sent.slice(0, asks.length).sort(), asks.sort(), what);
      assert.deepEqual(sent.slice(asks.length), paidOn ? [] : ["POST /api/v1/orders/o1/cancel"], what);
      await page.context().close();
    }
  });

  test("once PAID is seen, the cancel question, Cancel and the chips do nothing while the order is fetched", async () => {
    const { page, svc } = await open({}, { clock: true });
    await pauseClock(page);
    const pay = mockPayments(svc);
    await toQr(page);
    const release = hold(svc, "GET /api/v1/orders/o1");
    // The guest asks to cancel; the payment comes in while the question is open.
    await key(page, "leave").click();
    pay.status.PAYME = "PAID";
    await page.clock.runFor(3000);
    await until(() => svc.count("GET /api/v1/orders/o1") === 1, "order fetch after PAID");
    await button(sheet(page), "Ha").click();
    await key(page, "prov:CLICK").click();
    await key(page, "leave").click();
    assert.equal(await page.locator("#modal").isHidden(), true, "no cancel question");
    await waitScreen(page, "pay.has-qr");
    release();
    await waitScreen(page, "done");
    // The done screen comes after every tap above was handled: a cancel or a
    // new attempt made by one of them stands in the record by now.
    assert.equal(svc.count("POST /api/v1/orders/o1/cancel"), 0, "no cancel for a paid order");
    assert.equal(svc.count("POST /api/v1/payments"), 1, "no new attempt");
    assert.equal(await hook(page, "order-number").textContent(), "17");
    await page.context().close();
  });
});

describe("double taps", () => {
  test("the second tap of a double tap never acts on the screen or sheet that the first one opened", async () => {
    const table = [
      {
        name: "welcome screen, over the place of the dine-in choice",
        async arrive(page) {
          await greeting(page).click();
          const dineIn = await serviceButton(page).boundingBox();
          await button(app(page), "Orqaga").click();
          await waitScreen(page, "welcome");
          return dineIn;
        },
        async check(page) {
          assert.equal(await screenClass(page), "screen service");
        },
      },
      {
        name: "Add of the item sheet, where the cart button lies behind it",
        async arrive(page) {
          await toMenu(page);
          await card(page, "Caesar").click();
          await addButton(page).click();
          await card(page, "Caesar").click();
          await settled(page);
          return overlap(await addButton(page).boundingBox(), await cartButton(page).boundingBox());
        },
        async check(page) {
          assert.equal(await screenClass(page), "screen menu still");
          assert.equal(await page.locator("#modal").isHidden(), true, "no cart sheet opened by the second tap");
          assert.equal(await cartButton(page).textContent(), "Savatcha (2)");
        },
      },
      {
        name: "Yes of the start-over question",
        async arrive(page) {
          await toMenu(page);
          await card(page, "Caesar").click();
          await addButton(page).click();
          await key(page, "startover").click();
          return button(sheet(page), "Ha");
        },
        async check(page) {
          assert.equal(await screenClass(page), "screen welcome");
          assert.equal(await page.evaluate(() => document.documentElement.lang), "uz");
        },
      },
      {
        name: "New order of the done screen",
        async arrive(page, svc) {
          mockPayments(svc, { created: "PAID" });
          await toMenu(page);
          await card(page, "Caesar").click();
          await addButton(page).click();
          await cartButton(page).click();
          await toPayButton(sheet(page)).click();
          await waitScreen(page, "done");
          return app(page).getByRole("button");
        },
        async check(page) {
          assert.equal(await screenClass(page), "screen welcome");
          assert.equal(await page.evaluate(() => document.documentElement.lang), "uz");
        },
      },
      {
        // A redraw of the same sheet is no new sheet: both taps count.
        name: "plus of the portions stepper",
        async arrive(page) {
          await toMenu(page);
          await card(page, "Caesar").click();
          return more(portions(page));
        },
        async check(page) {
          assert.equal(await countOf(portions(page)), "3");
        },
      },
    ];
    for (const row of table) {
      const { page, svc } = await open();
      await waitScreen(page, "welcome");
      const target = await row.arrive(page, svc);
      await settled(page);
      await doubleTap(page, target);
      await fence(page, svc);
      await row.check(page).catch((e) => {
        e.message = `${row.name}: ${e.message}`;
        throw e;
      });
      assert.deepEqual(page.errors || [], [], row.name);
      await page.context().close();
    }
  });
});

describe("look and layout", () => {
  test("the base size follows the smaller side of the screen", async () => {
    const table = [
      [{ width: 1080, height: 1920 }, 18.42],
      [{ width: 1366, height: 768 }, 14.832],
      [{ width: 2560, height: 1440 }, 22],
      [{ width: 600, height: 900 }, 14],
    ];
    for (const [viewport, want] of table) {
      const page = await newPage(browser, viewport);
      await mockService(page);
      await page.goto(kiosk.base + "/");
      const px = await page.evaluate(() => parseFloat(getComputedStyle(document.body).fontSize));
      assert.ok(Math.abs(px - want) < 0.01, `${viewport.width}×${viewport.height}: ${px}`);
      await page.context().close();
    }
  });

  test("landscape menu has three columns and no cart bar; a square screen gets the portrait menu", async () => {
    const table = [
      [LANDSCAPE, { columns: 3, bar: false, panel: true }],
      [
        { width: 1000, height: 1000 },
        { columns: 1, bar: true, panel: false },
      ],
      [PORTRAIT, { columns: 1, bar: true, panel: false }],
    ];
    for (const [viewport, want] of table) {
      const page = await newPage(browser, viewport);
      await mockService(page);
      await page.goto(kiosk.base + "/");
      await toMenu(page);
      const got = await page.evaluate(() => {
        const menu = document.querySelector("#app > *");
        const rail = document.querySelector('[data-fk^="cat:"]').parentElement;
        return {
          columns: getComputedStyle(menu).gridTemplateColumns.split(" ").length,
          bar: getComputedStyle(document.querySelector('[data-hook="cart-bar"]')).display !== "none",
          panel: getComputedStyle(document.querySelector('[role="region"][aria-labelledby="cart-title"]')).display !== "none",
          railRow: rail.scrollWidth >= rail.clientWidth && getComputedStyle(rail).flexDirection === "row",
        };
      });
      assert.equal(got.columns, want.columns, `${viewport.width}×${viewport.height} columns`);
      assert.equal(got.bar, want.bar, `${viewport.width}×${viewport.height} cart bar`);
      assert.equal(got.panel, want.panel, `${viewport.width}×${viewport.height} cart panel`);
      assert.equal(got.railRow, want.columns === 1, `${viewport.width}×${viewport.height} rail`);
      await page.context().close();
    }
  });

  test("hidden layers stay hidden; toast above sheets; staff corner on top; disabled buttons dimmed", async () => {
    const { page } = await open();
    await waitScreen(page, "welcome");
    const shown = await page.evaluate(() => ({
      modal: getComputedStyle(document.getElementById("modal")).display,
      toast: getComputedStyle(document.getElementById("toast")).display,
    }));
    assert.deepEqual(shown, { modal: "none", toast: "none" });
    // Wait out the screen's entry animation, whose transform moves fixed children.
    await settled(page);
    const corner = await staffCorner(page).boundingBox();
    assert.deepEqual(corner, { x: 0, y: 0, width: 90, height: 90 });
    const topmost = await page.evaluate(() => document.elementFromPoint(45, 45).getAttribute("data-hook"));
    assert.equal(topmost, "staff");

    await toMenu(page);
    await card(page, "Classic burger").click();
    const dim = await addButton(page).evaluate((el) => [getComputedStyle(el).opacity, getComputedStyle(el).pointerEvents]);
    assert.deepEqual(dim, ["0.45", "none"]);
    // The offline notice is drawn above the open sheet.
    await page.context().setOffline(true);
    await page.locator("#toast").waitFor({ state: "visible" });
    assert.equal(await page.locator("#toast").textContent(), "Internet bilan aloqa yo\u2018q");
    const box = await page.locator("#toast").boundingBox();
    const hit = await page.evaluate(([x, y]) => document.elementFromPoint(x, y).id, [box.x + box.width / 2, box.y + box.height / 2]);
    assert.equal(hit, "toast");
    await page.context().setOffline(false);
    await page.context().close();
  });

  test("texts render in Onest from the Latin and Cyrillic faces only; the extended faces are never fetched", async () => {
    // The language row shows "Русский" in every language, so both are needed.
    for (const [lang, want] of [
      ["uz", ["Onest-cyrillic.woff2", "Onest-latin.woff2"]],
      ["ru", ["Onest-cyrillic.woff2", "Onest-latin.woff2"]],
      ["en", ["Onest-cyrillic.woff2", "Onest-latin.woff2"]],
    ]) {
      const { page } = await open({}, { storage: lang });
      await waitScreen(page, "welcome");
      await page.evaluate(() => document.fonts.ready);
      const files = await page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .map((e) => e.name)
          .filter((n) => n.endsWith(".woff2"))
          .map((n) => n.split("/").pop())
          .sort()
      );
      assert.deepEqual(files, want, lang);
      const title = await greeting(page).textContent();
      assert.equal(await page.evaluate((t) => document.fonts.check("16px Onest", t), title), true, lang);
      await page.context().close();
    }
  });
});
