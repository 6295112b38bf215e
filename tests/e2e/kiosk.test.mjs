// Pairing, the staff menu, languages and the idle rule, through the real
// kiosk service and the stand-in back office (and its companion box).
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import {
  startDevcloud,
  startOvrin,
  launchBrowser,
  newPage,
  pairByCode,
  shot,
  until,
  runUntil,
  waitScreen,
  onScreen,
  pauseClock,
  recordRequests,
  pageFence,
  PORTRAIT,
} from "./lib/harness.mjs";
import {
  addButton,
  app,
  button,
  card,
  cartBar,
  cartButton,
  codeField,
  heading,
  hook,
  key,
  keyed,
  pairError,
  serviceButton,
  sheet,
  staffCorner,
  greeting,
  startButton,
  textsOf,
  toPayButton,
} from "./lib/find.mjs";

let cloud;
let browser;

before(async () => {
  cloud = await startDevcloud();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await cloud?.stop();
});

function logged(reqs, method, pathRe) {
  return reqs.filter((r) => r.method === method && pathRe.test(r.path));
}

// Five taps at once: a loaded machine may take longer than the 3 s window
// for five separate clicks from the test.
async function openStaff(page) {
  await staffCorner(page).evaluate((el) => {
    for (let i = 0; i < 5; i++) el.click();
  });
  await heading(sheet(page), "Xodim menyusi").waitFor();
}

async function toMenu(page) {
  await greeting(page).click();
  await waitScreen(page, "service");
  await serviceButton(page).click();
  await waitScreen(page, "menu");
}

describe("paired by code", () => {
  let kiosk;
  before(async () => {
    kiosk = await startOvrin({ cloud: cloud.url });
  });
  after(async () => {
    await kiosk?.stop();
  });

  test("code pairing: a refused code says why, the right one leads to the welcome screen", async () => {
    await cloud.clearRequests();
    const page = await newPage(browser, PORTRAIT);
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "pair");
    await shot(page, "portrait-20-pairing");
    for (const k of "ZZZ999") await button(app(page), k).click();
    await button(app(page), "Ulash").click();
    await until(async () => (await pairError(page).textContent()) !== "", "refusal shown");
    assert.match(await pairError(page).textContent(), /Kod noto‘g‘ri yoki eskirgan/);
    assert.equal(await button(app(page), "Ulash").isEnabled(), true);
    await shot(page, "portrait-21-pairing-refused");

    await codeField(page).fill("");
    await codeField(page).pressSequentially(cloud.codes[0].toLowerCase());
    await codeField(page).press("Enter");
    await waitScreen(page, "welcome");
    assert.equal(await heading(app(page), undefined, 1).textContent(), "Bodomzor kafe");
    const pairs = logged(await cloud.requests(), "POST", /^\/api\/v1\/devices\/pair$/).map((r) => JSON.parse(r.body).pairingCode);
    assert.deepEqual(pairs, ["ZZZ999", cloud.codes[0]]);
    await page.context().close();
  });

  test("staff menu: five quick taps, the facts, menu reload, exit only in the kiosk window, unpairing", async () => {
    const page = await newPage(browser, PORTRAIT);
    await page.clock.install();
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    // Five taps spread over 3.5 s do not open it; the fifth starts a new window.
    for (let i = 0; i < 5; i++) {
      await staffCorner(page).click();
      if (i < 4) await page.clock.runFor(875);
    }
    assert.equal(await page.locator("#modal").isHidden(), true);
    await page.clock.runFor(3100);
    await openStaff(page);
    assert.equal(await screenIs(page, "welcome"), true, "the corner never opens the service screen");
    assert.deepEqual(await textsOf(sheet(page).getByRole("term")), ["Restoran", "Filial", "Kiosk", "Ulanish", "Versiya"]);
    assert.deepEqual(await textsOf(sheet(page).getByRole("definition")), ["Bodomzor kafe", "Chilonzor filiali", "Kiosk 1", "Kod bilan", "1.0.0"]);
    assert.deepEqual(await textsOf(sheet(page).getByRole("button")), ["Menyuni yangilash", "Kioskni uzish", "Sahifani yangilash", "Yopish"]);
    await shot(page, "portrait-22-staff-menu");

    const menus = logged(await cloud.requests(), "GET", /^\/api\/v1\/menu$/).length;
    await button(sheet(page), "Menyuni yangilash").click();
    await page.locator("#toast").waitFor({ state: "visible" });
    assert.equal(await page.locator("#toast").textContent(), "\u2713");
    assert.equal(logged(await cloud.requests(), "GET", /^\/api\/v1\/menu$/).length, menus + 1);

    await openStaff(page);
    await button(sheet(page), "Kioskni uzish").click();
    assert.equal(await heading(sheet(page)).textContent(), "Kiosk uziladi va ulash ekraniga qaytadi. Davom etasizmi?");
    await button(sheet(page), "Ha").click();
    await waitScreen(page, "pair");
    await until(async () => logged(await cloud.requests(), "POST", /^\/api\/v1\/devices\/unpair$/).length === 1, "unpair reached the cloud");
    assert.equal((await kiosk.local("GET", "/local/state")).body.paired, false);
    await page.context().close();

    // In the kiosk window the staff menu also offers to close the app.
    await pairByCode(kiosk, cloud.codes[0]);
    const win = await newPage(browser, PORTRAIT);
    await win.addInitScript(() => {
      window.__OVRIN_WINDOWS__ = true;
    });
    await win.goto(kiosk.base + "/");
    await waitScreen(win, "welcome");
    await openStaff(win);
    assert.deepEqual(await textsOf(sheet(win).getByRole("button")), ["Menyuni yangilash", "Kioskni uzish", "Sahifani yangilash", "Ilovani yopish", "Yopish"]);
    const exit = win.waitForResponse((r) => r.url().endsWith("/local/exit"));
    await button(sheet(win), "Ilovani yopish").click();
    assert.equal((await exit).status(), 204);
    await win.context().close();
  });

  test("a revoked token during payment brings the pairing screen and ends the payment polls", async () => {
    if (!(await kiosk.local("GET", "/local/state")).body.paired) await pairByCode(kiosk, cloud.codes[0]);
    await cloud.config({ paidAfter: 1000 });
    const page = await newPage(browser, PORTRAIT);
    await page.clock.install();
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    await pauseClock(page);
    await toMenu(page);
    await card(page, "Ayron").click();
    await addButton(page).click();
    await cartButton(page).click();
    await toPayButton(sheet(page)).click();
    await waitScreen(page, "pay.has-qr");
    await cloud.admin("POST", "/_admin/revoke", {});
    await cloud.clearRequests();
    await page.clock.runFor(3000);
    await waitScreen(page, "pair");
    const urls = recordRequests(page);
    assert.equal(await codeField(page).count(), 1);
    const polls = logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length;
    assert.equal(polls, 1);
    await codeField(page).fill("ABC");
    await page.clock.runFor(9000);
    // Any poll the timers sent is ahead of the fence in the page's record.
    const sent = await pageFence(page, urls);
    assert.equal(sent.filter((u) => new URL(u).pathname.startsWith("/api/v1/payments/")).length, 0, "no polls after the pairing screen");
    assert.equal(logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length, polls, "none reached the cloud either");
    assert.equal(await codeField(page).inputValue(), "ABC", "the typed code is kept");
    await cloud.config({ paidAfter: 2 });
    await page.context().close();
  });
});

async function screenIs(page, cls) {
  return (await onScreen(page, cls).count()) === 1;
}

describe("a visit", () => {
  let kiosk;
  before(async () => {
    kiosk = await startOvrin({ cloud: cloud.url });
    await pairByCode(kiosk, cloud.codes[0]);
  });
  after(async () => {
    await kiosk?.stop();
  });

  test("language chips redraw the welcome screen and the choice survives a reload", async () => {
    const page = await newPage(browser, PORTRAIT);
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    assert.deepEqual(await textsOf(keyed(page, "lang:")), ["O\u2018zbekcha", "Русский", "English"]);
    await key(page, "lang:ru").click();
    assert.equal(await screenIs(page, "welcome"), true, "a chip never opens the service screen");
    assert.equal(await heading(app(page), undefined, 2).textContent(), "Добро пожаловать!");
    assert.equal(await startButton(page, "ru").textContent(), "\u{1F446}  Коснитесь экрана, чтобы сделать заказ");
    assert.deepEqual(await textsOf(page.locator('[data-fk^="lang:"][aria-pressed="true"]')), ["Русский"]);
    await shot(page, "portrait-23-welcome-ru");
    await page.reload();
    await waitScreen(page, "welcome");
    assert.equal(await heading(app(page), undefined, 2).textContent(), "Добро пожаловать!");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ru");
    await toMenu(page);
    assert.equal((await cartBar(page)).count, "Корзина пуста");
    assert.equal((await cartBar(page)).total, "0 сум");
    assert.equal(await hook(page, "service").textContent(), "\u{1F37D}\uFE0F В зале");
    await key(page, "startover").click();
    await waitScreen(page, "welcome");
    await key(page, "lang:en").click();
    await toMenu(page);
    await card(page, "Ayron").click();
    assert.equal(await addButton(page).textContent(), "Add to cart \u00B7 7 000 UZS");
    await page.context().close();
  });

  test("idle: prompt after 120 s, continue keeps the cart; after a backdrop tap the return comes without asking", async () => {
    const page = await newPage(browser, PORTRAIT);
    await page.clock.install();
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    await pauseClock(page);
    // The welcome screen waits without limit.
    await page.clock.runFor(150000);
    assert.equal(await page.locator("#modal").isHidden(), true);

    await toMenu(page);
    await card(page, "Ayron").click();
    await addButton(page).click();
    await card(page, "Kola 0,5 l").click(); // a sheet open when the prompt comes
    // The clock is paused: the last touch was the tap on the card, and the
    // rule looks every 2 s for more than 120 s without one.
    await page.clock.runFor(120000);
    assert.equal(await heading(sheet(page)).textContent(), "Kola 0,5 l");
    await page.clock.runFor(2000);
    await until(async () => (await heading(sheet(page)).textContent()) === "Hali shu yerdamisiz?", "idle prompt");
    assert.deepEqual(await textsOf(sheet(page).getByRole("button")), ["Boshidan", "Davom etish"]);
    await shot(page, "portrait-24-idle-prompt");
    await button(sheet(page), "Davom etish").click();
    assert.equal(await page.locator("#modal").isHidden(), true);
    assert.equal(await screenIs(page, "menu"), true);
    assert.equal(await cartButton(page).textContent(), "Savatcha (1)");

    // Backdrop tap: the prompt closes but counts as asked.
    await page.clock.runFor(120000);
    assert.equal(await page.locator("#modal").isHidden(), true);
    await page.clock.runFor(2000);
    await until(async () => (await heading(sheet(page)).textContent()) === "Hali shu yerdamisiz?", "idle prompt again");
    await page.locator("#modal").click({ position: { x: 20, y: 20 } });
    assert.equal(await page.locator("#modal").isHidden(), true);
    // The tap on the backdrop was a touch: 140 s from it, not from the prompt.
    await page.clock.runFor(140000);
    assert.equal(await screenIs(page, "menu"), true);
    await page.clock.runFor(2000);
    await waitScreen(page, "welcome");
    assert.equal(await page.locator("#modal").isHidden(), true, "returned without a prompt");
    await toMenu(page);
    assert.equal(await cartButton(page).isDisabled(), true, "cart emptied");
    await page.context().close();
  });

  test("the payment and done screens never show the idle prompt", async () => {
    await cloud.config({ paidAfter: 1000 });
    const page = await newPage(browser, PORTRAIT);
    await page.clock.install();
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    await toMenu(page);
    await card(page, "Ayron").click();
    await addButton(page).click();
    await cartButton(page).click();
    await toPayButton(sheet(page)).click();
    await waitScreen(page, "pay.has-qr");
    await pauseClock(page);
    await page.clock.runFor(150000);
    assert.equal(await page.locator("#modal").isHidden(), true);
    assert.equal(await screenIs(page, "pay"), true);
    await cloud.config({ paidAfter: 0 });
    // The next poll is set only once the last reply is in: step the clock
    // until the poll that finds the payment has run.
    await runUntil(page, () => screenIs(page, "done"), "done screen", 500);
    await page.clock.runFor(19000);
    assert.equal(await page.locator("#modal").isHidden(), true);
    assert.equal(await screenIs(page, "done"), true);
    await cloud.config({ paidAfter: 2 });
    await page.context().close();
  });
});

describe("under the companion box", () => {
  let kiosk;
  before(async () => {
    await cloud.config({ boxFail: { status: 500, message: "Tesvo ishlamayapti" } });
    kiosk = await startOvrin({
      cloud: cloud.url,
      env: { TESVO_API: cloud.box.api, TESVO_APP_SECRET: cloud.box.secret },
    });
  });
  after(async () => {
    await kiosk?.stop();
    await cloud.config({ boxFail: null });
  });

  test("box pairing: failure shows the reason, retry pairs; the staff menu has no unpair or exit", async () => {
    const page = await newPage(browser, PORTRAIT);
    await page.addInitScript(() => {
      window.__OVRIN_WINDOWS__ = true;
    });
    await page.clock.install();
    await page.goto(kiosk.base + "/");
    await runUntil(page, () => heading(app(page), "Tesvo orqali ulanmadi").count(), "failed view");
    const reason = await hook(page, "reason").textContent();
    assert.notEqual(reason, "");
    assert.equal(reason, (await kiosk.local("GET", "/local/state")).body.pairError);
    assert.equal(await heading(app(page)).textContent(), "Tesvo orqali ulanmadi");
    await shot(page, "portrait-25-box-pairing-failed");

    await cloud.config({ boxFail: null });
    await button(app(page), "Qayta urinish").click();
    await heading(app(page), "Tesvo orqali ulanmoqda\u2026").waitFor();
    assert.equal(await heading(app(page)).textContent(), "Tesvo orqali ulanmoqda\u2026");
    await shot(page, "portrait-26-box-pairing");
    await runUntil(page, () => onScreen(page, "welcome").count(), "welcome");
    assert.equal(await heading(app(page), undefined, 1).textContent(), "Bodomzor kafe");

    await openStaff(page);
    assert.equal(await sheet(page).getByRole("definition").nth(3).textContent(), "Tesvo (kodsiz)");
    assert.deepEqual(await textsOf(sheet(page).getByRole("button")), ["Menyuni yangilash", "Sahifani yangilash", "Yopish"]);
    await page.context().close();
  });
});
