// Accessibility: axe-core on every screen in both orientations and all three
// languages, the guest's loop with the keyboard alone against the stand-in
// back office, and what a screen reader is told (once).
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { newPage, until, waitScreen, PORTRAIT, LANDSCAPE } from "./lib/harness.mjs";
import { usePairedKiosk } from "./lib/paired.mjs";
import { mockService, mockPayments, hold, json, PAIRED, UNPAIRED } from "./lib/fixtures.mjs";
import { withAxe, axeFaults, recordAnnouncements, focused, tabTo } from "./lib/a11y.mjs";
import {
  addButton,
  app,
  button,
  card,
  cartButton,
  cartRegion,
  categories,
  chosenProvider,
  codeField,
  countOf,
  greeting,
  heading,
  hook,
  itemList,
  key,
  option,
  pairError,
  serviceButton,
  sheet,
  staffCorner,
  stepper,
  T,
  toPayButton,
} from "./lib/find.mjs";

let cloud;
let kiosk;
let browser;

usePairedKiosk((env) => ({ cloud, kiosk, browser } = env));

// A page whose local and cloud calls the test answers (see fixtures.mjs).
async function openMocked(init, { viewport = PORTRAIT, lang, axe = false } = {}) {
  const page = await newPage(browser, viewport);
  if (lang) await page.addInitScript((l) => localStorage.setItem("ovrin.lang", l), lang);
  if (axe) await withAxe(page);
  await page.clock.install();
  const svc = await mockService(page, init);
  await page.goto(kiosk.base + "/");
  return { page, svc };
}

// Five taps in one go: five separate clicks may take longer than the
// corner's 3 s on a loaded machine.
async function staffMenu(page) {
  await staffCorner(page).evaluate((el) => {
    for (let i = 0; i < 5; i++) el.click();
  });
  // The staff sheet is the one that lists terms (restaurant, branch, …).
  await sheet(page).getByRole("term").first().waitFor();
}

describe("axe-core on every screen", () => {
  const table = [];
  for (const [orientation, viewport] of [
    ["portrait", PORTRAIT],
    ["landscape", LANDSCAPE],
  ]) {
    for (const lang of ["uz", "ru", "en"]) table.push({ orientation, viewport, lang });
  }

  for (const { orientation, viewport, lang } of table) {
    test(`${orientation}, ${lang}: no violation beyond the token contrast cases and the kept zoom lock`, async () => {
      const faults = [];
      let page;
      async function check(screen) {
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang, `lang on ${screen}`);
        for (const f of await axeFaults(page)) faults.push(`[${screen}] ${f}`);
      }

      // The box pairing view that failed: its own page.
      ({ page } = await openMocked({ local: { ...UNPAIRED, tesvo: true, pairError: "Tesvo javob bermadi" } }, { viewport, lang, axe: true }));
      await hook(page, "reason").waitFor();
      await check("box pairing failed");
      await page.context().close();

      const opened = await openMocked({ local: UNPAIRED }, { viewport, lang, axe: true });
      page = opened.page;
      const svc = opened.svc;
      svc.state.handlers["POST /local/pair"] = (route) => {
        svc.state.local = PAIRED;
        return json(route, 200, PAIRED);
      };
      await waitScreen(page, "pair");
      await button(app(page), T(lang).pair).click();
      await until(async () => (await pairError(page).textContent()) !== "", "error line");
      await check("pairing, with its error line");
      await codeField(page).fill("ABC234");
      await button(app(page), T(lang).pair).click();

      await waitScreen(page, "welcome");
      await check("welcome");
      await staffMenu(page);
      await check("staff sheet");
      // The staff menu reloads a menu that fails: the menu screen shows the error.
      svc.state.handlers["GET /api/v1/menu"] = (route) => json(route, 503, { message: "Menyu serveri band" });
      await button(sheet(page), T(lang).reloadMenu).click();
      await page.locator("#toast").waitFor({ state: "visible" });
      await greeting(page).click();
      await waitScreen(page, "service");
      await check("service");
      await serviceButton(page).click();
      await heading(app(page), T(lang).menuFailed).waitFor();
      await check("menu failed");
      delete svc.state.handlers["GET /api/v1/menu"];
      await button(app(page), T(lang).retry).click();

      await waitScreen(page, "menu");
      await check("menu, empty cart");
      await card(page, "Classic burger").click();
      await option(page, "White").click();
      await option(page, "Cheese").click();
      await check("item sheet");
      await addButton(page).click();
      await check("menu with the cart");
      await key(page, "startover").click();
      await check("start-over question");
      await button(sheet(page), T(lang).no).click();
      await page.clock.runFor(124000);
      await heading(sheet(page), T(lang).stillHere).waitFor();
      await check("idle question");
      await button(sheet(page), T(lang).continue).click();

      const pay = mockPayments(svc, { providers: ["PAYME", "CLICK"] });
      const release = hold(svc, "POST /api/v1/orders");
      if (orientation === "portrait") {
        await cartButton(page).click();
        await check("cart sheet");
        await toPayButton(sheet(page)).click();
      } else {
        await toPayButton(cartRegion(page, lang)).click();
      }
      await heading(app(page), T(lang).creatingOrder).waitFor();
      await check("placing the order");
      release();
      await waitScreen(page, "pay.has-qr");
      await check("payment");
      await key(page, "leave").click();
      await check("cancel question");
      await button(sheet(page), T(lang).no).click();
      pay.status.PAYME = "FAILED";
      await page.clock.runFor(3000);
      await heading(app(page), T(lang).payFailed).waitFor();
      await check("payment failed");
      pay.status.PAYME = "PAID";
      await key(page, "retry").click();
      await page.clock.runFor(3000);
      await waitScreen(page, "done");
      await check("done");
      assert.deepEqual(page.errors || [], []);
      await page.context().close();
      assert.deepEqual(faults, []);
    });
  }
});

test("the guest loop with the keyboard alone: order, cancel, order again, pay, done", async () => {
  // The first order stays open whatever the time it takes; the second is paid at the first poll.
  await cloud.config({ providers: ["PAYME", "CLICK"], paymentOutcome: "PENDING", noCheckoutUrl: false });
  await cloud.clearRequests();
  const page = await newPage(browser, PORTRAIT);
  await page.clock.install();
  await page.goto(kiosk.base + "/");
  await waitScreen(page, "welcome");
  const press = (key) => page.keyboard.press(key);
  const isCard = (id) => (f) => f.key === `card:${id}`;

  async function toMenu(service) {
    await tabTo(page, (f) => f.role === "button" && f.label === T().tap, "the welcome button");
    await press("Enter");
    await waitScreen(page, "service");
    await tabTo(page, (f) => f.hook === service, service);
    await press("Enter");
    await waitScreen(page, "menu");
    assert.equal((await focused(page)).label, "Menyu", "focus starts at the menu heading");
  }

  async function toPayment() {
    await tabTo(page, (f) => f.key === "cartbar", "the cart bar");
    await press("Enter");
    assert.equal((await focused(page)).inModal, true, "focus moves into the cart sheet");
    await tabTo(page, (f) => f.key === "topay", "go to payment");
    await press("Enter");
    await waitScreen(page, "pay.has-qr");
  }

  await toMenu("dine-in");
  // The item sheet: a required choice, a counted extra, back to the card.
  await tabTo(page, isCard("burger-klassik"), "the burger card");
  await press("Enter");
  await sheet(page).waitFor();
  let f = await focused(page);
  assert.deepEqual([f.tag, f.inModal, f.label], ["h2", true, "Klassik burger"]);
  assert.equal(await sheet(page).getAttribute("aria-modal"), "true");
  // Shift+Tab from the top goes round to the last button that works (add
  // waits for the bun); Tab from there to the first.
  f = await tabTo(page, (x) => x.inModal, "the sheet, backwards", { back: true, max: 1 });
  assert.equal(f.key, "back");
  f = await tabTo(page, (x) => x.inModal, "the sheet, round again", { max: 1 });
  assert.equal(f.label, "Oq non");
  await tabTo(page, (x) => x.key === "opt:bun-dark", "the dark bun");
  await press("Space");
  assert.equal(await option(page, "Qora non").getAttribute("aria-checked"), "true");
  f = await focused(page);
  assert.equal(f.key, "opt:bun-dark", "focus stays on the choice after the redraw");
  assert.equal(f.outline, "none", "the ring of a choice is drawn around the row");
  await tabTo(page, (x) => x.key === "opt:cheese", "cheese");
  await press("Enter");
  await tabTo(page, (x) => x.key === "opt:cheese:+", "more cheese");
  await press("Enter");
  assert.equal(await countOf(stepper(sheet(page), "Pishloq")), "2");
  assert.equal((await focused(page)).key, "opt:cheese:+");
  await tabTo(page, (x) => x.key === "add", "add to cart");
  await press("Enter");
  await until(async () => (await page.locator("#modal").isHidden()) && (await focused(page))?.key === "card:burger-klassik", "focus back on the card");
  const named = page.getByRole("button", { name: "Klassik burger 34 000 so‘m Savatchada: 1", exact: true });
  assert.equal(await named.evaluate((el) => el === document.activeElement), true, "the card says what is in the cart");
  f = await focused(page);
  assert.deepEqual([f.outline, f.outlineColor], ["solid", "rgb(176, 81, 43)"], "keyboard focus shows the accent ring");

  await toPayment();
  assert.equal((await focused(page)).label, "To‘lov", "focus on the payment heading");
  // Another provider from its chip.
  await tabTo(page, (x) => x.label === "Click", "the Click chip");
  await press("Enter");
  await until(async () => (await chosenProvider(page).textContent()) === "Click", "Click in use");
  // Cancel: Escape answers no and gives the focus back; then yes.
  await tabTo(page, (x) => x.key === "leave", "cancel");
  await press("Enter");
  assert.equal((await focused(page)).inModal, true);
  await press("Escape");
  assert.equal(await page.locator("#modal").isHidden(), true);
  assert.equal((await focused(page)).key, "leave", "focus returns to the cancel button");
  await press("Enter");
  await tabTo(page, (x) => x.inModal && x.label === "Ha", "yes");
  await press("Enter");
  await waitScreen(page, "welcome");
  // The page goes back to the welcome screen while its cancel call is still on its way.
  const cancels = async () => (await cloud.requests()).filter((r) => r.method === "POST" && /\/cancel$/.test(r.path)).length;
  await until(async () => (await cancels()) >= 1, "the cancel call");
  assert.equal(await cancels(), 1);

  // Again, to a paid order, taken away.
  await toMenu("takeaway");
  await tabTo(page, isCard("ayron"), "ayron");
  await press("Enter");
  await tabTo(page, (x) => x.key === "add", "add to cart");
  await press("Enter");
  await cloud.config({ paymentOutcome: "PAID", paidAfter: 1 });
  await toPayment();
  await page.clock.runFor(3000);
  await waitScreen(page, "done");
  f = await focused(page);
  assert.deepEqual([f.tag, f.label], ["h2", "Rahmat! Buyurtma qabul qilindi"]);
  await tabTo(page, (x) => x.label === "Yangi buyurtma", "new order");
  await press("Enter");
  await waitScreen(page, "welcome");

  // A pointer tap shows no ring.
  await key(page, "lang:uz").click();
  await waitScreen(page, "welcome");
  await greeting(page).click();
  await serviceButton(page).click();
  await waitScreen(page, "menu");
  await card(page, "Ayron").click();
  await key(sheet(page), "back").click();
  f = await focused(page);
  assert.equal(f.key, "card:ayron");
  assert.equal(f.outline, "none", "no ring after a tap");
  assert.deepEqual(page.errors || [], []);
  await page.context().close();
});

test("pairing by keyboard: the labelled field takes the code, the on-screen keys work with Enter", async () => {
  const { page, svc } = await openMocked({ local: UNPAIRED }, { lang: "en" });
  await waitScreen(page, "pair");
  await until(async () => (await focused(page))?.tag === "input", "focus in the code field");
  const field = app(page).getByRole("textbox");
  assert.equal(await field.getAttribute("aria-label"), "Pairing code");
  await page.keyboard.type("ab-c2");
  assert.equal(await field.inputValue(), "ABC2");
  await tabTo(page, (f) => f.label === "3", "the key 3");
  await page.keyboard.press("Enter");
  await tabTo(page, (f) => f.label === "Delete", "backspace");
  await page.keyboard.press("Enter");
  await tabTo(page, (f) => f.label === "4", "the key 4", { back: true });
  await page.keyboard.press("Space");
  await page.keyboard.press("Space");
  assert.equal(await field.inputValue(), "ABC244");
  svc.state.handlers["POST /local/pair"] = (route) => json(route, 400, { message: "Kod noto‘g‘ri" });
  await tabTo(page, (f) => f.label === "Connect", "connect");
  await page.keyboard.press("Enter");
  await until(async () => (await pairError(page).textContent()) === "Kod noto‘g‘ri", "refusal shown");
  assert.deepEqual(JSON.parse(svc.calls.find((c) => c.key === "POST /local/pair").body), { code: "ABC244" });
  await page.context().close();
});

test("a screen reader is told each toast, payment status and order number once", async () => {
  const { page, svc } = await openMocked({}, { lang: "en" });
  await waitScreen(page, "welcome");
  const said = await recordAnnouncements(page);

  // Two toasts with the same text are two announcements; a redraw of the
  // menu under the toast adds none.
  await staffMenu(page);
  await button(sheet(page), T("en").reloadMenu).click();
  await until(async () => (await said()).length === 1, "first toast");
  await staffMenu(page);
  await button(sheet(page), T("en").reloadMenu).click();
  await until(async () => (await said()).length === 2, "second toast");

  await greeting(page).click();
  await serviceButton(page).click();
  await waitScreen(page, "menu");
  await card(page, "Caesar").click();
  await addButton(page).click();
  // The order is taken and the session refused, so the one failure said is
  // the session's (an order left to the real back office could fail first).
  const pay = mockPayments(svc, { providers: ["PAYME", "CLICK"] });
  const sessions = svc.state.handlers["POST /api/v1/sessions"];
  svc.state.handlers["POST /api/v1/sessions"] = (route) => json(route, 503, { message: "Till closed" });
  await cartButton(page).click();
  await toPayButton(sheet(page)).click();
  // This failure's own toast: the two before it are still up on the paused
  // clock, and the refusal must have been sent before it is taken back.
  await page.locator("#toast", { hasText: "Till closed" }).waitFor({ state: "visible" });
  svc.state.handlers["POST /api/v1/sessions"] = sessions;

  // PAYME gives no checkout address: "preparing" is drawn twice, said once.
  // Three open polls say nothing; FAILED is said; the retry pays.
  const create = svc.state.handlers["POST /api/v1/payments"];
  svc.state.handlers["POST /api/v1/payments"] = (route, req) =>
    JSON.parse(req.postData()).provider === "PAYME" ? json(route, 200, { id: "pay-PAYME", status: "NEW" }) : create(route, req);
  await cartButton(page).click();
  await toPayButton(sheet(page)).click();
  await waitScreen(page, "pay.has-qr");
  for (let i = 0; i < 3; i++) await page.clock.runFor(3000);
  pay.status.CLICK = "FAILED";
  await page.clock.runFor(3000);
  await heading(app(page), T("en").payFailed).waitFor();
  pay.status.CLICK = "PAID";
  await key(page, "retry").click();
  await waitScreen(page, "pay.has-qr");
  await page.clock.runFor(3000);
  await waitScreen(page, "done");

  const waiting = "Scan the QR code with your phone. Waiting for payment…";
  assert.deepEqual(await said(), [
    "✓",
    "✓",
    "Placing your order…",
    "Couldn’t place the order: Till closed",
    "Placing your order…",
    "Preparing payment…",
    waiting,
    "Payment failed. You were not charged. Please try again.",
    "Preparing payment…",
    waiting,
    "Thank you! Order received. Order number: 17. Take a seat — we’ll call you when your order is ready.",
  ]);
  // The toast itself is not read a second time.
  assert.equal(await page.locator("#toast").getAttribute("aria-hidden"), "true");
  await page.context().close();
});

test("less motion on request: screens and sheets only fade, nothing pulses, a category tap jumps", async () => {
  const styles = (page) =>
    page.evaluate(() => {
      const anim = (sel) => getComputedStyle(document.querySelector(sel)).animationName;
      // The welcome screen's invitation is its one element with the button role that is no button.
      return { screen: anim("#app > *"), modal: anim("#modal"), pulse: anim('#app [role="button"]') };
    });
  const table = [
    ["reduce", { screen: "appear", modal: "appear", pulse: "none" }],
    ["no-preference", { screen: "fade", modal: "fade", pulse: "pulse" }],
  ];
  for (const [reducedMotion, want] of table) {
    const page = await newPage(browser, PORTRAIT, { reducedMotion });
    await mockService(page);
    await page.goto(kiosk.base + "/");
    await waitScreen(page, "welcome");
    await staffMenu(page);
    assert.deepEqual(await styles(page), want, reducedMotion);
    await page.keyboard.press("Escape");
    if (reducedMotion === "reduce") {
      await greeting(page).click();
      await serviceButton(page).click();
      await waitScreen(page, "menu");
      await categories(page).last().click();
      const { top, want: at } = await itemList(page).evaluate((list) => ({ top: list.scrollTop, want: list.lastElementChild.offsetTop }));
      assert.equal(top, Math.min(at, await itemList(page).evaluate((el) => el.scrollHeight - el.clientHeight)));
    }
    await page.context().close();
  }
});
