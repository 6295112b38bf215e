// The guest's road against the stand-in back office through the real kiosk
// service: order, payment with its providers, cancelling, and the layouts.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { newPage, shot, until, runUntil, waitScreen, onScreen, pauseClock, PORTRAIT, LANDSCAPE } from "./lib/harness.mjs";
import { usePairedKiosk } from "./lib/paired.mjs";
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
  heading,
  hook,
  inCart,
  key,
  more,
  option,
  portions,
  providers as providerChips,
  qr as qrCode,
  serviceButton,
  sheet,
  shownLines,
  greeting,
  stepper,
  countOf,
  currentCategory,
  groupNames,
  itemList,
  tapCategory,
  textsOf,
  toPayButton,
} from "./lib/find.mjs";

let cloud;
let kiosk;
let browser;

usePairedKiosk((env) => ({ cloud, kiosk, browser } = env));

beforeEach(async () => {
  await cloud.config({ providers: ["PAYME", "CLICK", "UZUM"], paidAfter: 2, paymentOutcome: "PAID", noCheckoutUrl: false });
  await cloud.clearRequests();
});

async function openKiosk(viewport = PORTRAIT, { clock = true } = {}) {
  const page = await newPage(browser, viewport);
  if (clock) await page.clock.install();
  await page.goto(kiosk.base + "/");
  await waitScreen(page, "welcome");
  return page;
}

async function toMenu(page, which = 0) {
  await greeting(page).click();
  await waitScreen(page, "service");
  await serviceButton(page, which).click();
  await waitScreen(page, "menu");
}

// Adds one plain item (no options) through its sheet.
async function addPlain(page, name) {
  await card(page, name).click();
  await addButton(page).click();
}

async function toPayment(page) {
  await cartButton(page).click();
  await toPayButton(sheet(page)).click();
}

function logged(reqs, method, pathRe) {
  return reqs.filter((r) => r.method === method && pathRe.test(r.path));
}

// A request the page sends now and whose arrival is awaited: whatever the
// page sent before it (a timer's poll, say) stands in the cloud's record
// ahead of it. Gives the record up to and including the fence.
async function fenced(page) {
  const mark = `fence-${Math.random().toString(36).slice(2)}`;
  await page.evaluate((m) => fetch(`/api/v1/organization?${m}`).then((r) => r.text()), mark);
  const reqs = await cloud.requests();
  const at = reqs.findIndex((r) => r.method === "GET" && r.path === "/api/v1/organization" && (r.query || r.url || "").includes(mark));
  assert.ok(at >= 0, "the fence reached the cloud");
  return reqs.slice(0, at + 1);
}

test("whole guest loop in portrait: options, cart, order, QR payment, done, back to an empty welcome", async () => {
  const page = await openKiosk();
  await pauseClock(page);
  assert.equal(await heading(app(page), undefined, 1).textContent(), "Bodomzor kafe");
  // The logo is decoration beside the name (alt ""): found by its place, the welcome screen's one picture.
  assert.match(await app(page).locator("img").getAttribute("src"), /\/img\/logo\.svg$/);
  await shot(page, "portrait-01-welcome");
  await greeting(page).click();
  await waitScreen(page, "service");
  await shot(page, "portrait-02-service");
  await serviceButton(page).click();
  await waitScreen(page, "menu");
  await shot(page, "portrait-03-menu");

  // A required single choice, a multi-quantity option at 2, two portions.
  await card(page, "Klassik burger").click();
  const add = addButton(page);
  assert.equal(await add.isDisabled(), true);
  await option(page, "Qora non").click();
  await option(page, "Pishloq").click();
  await more(stepper(sheet(page), "Pishloq")).click();
  await more(portions(page)).click();
  // (34000 + 2000 + 2 × 4000) × 2
  assert.equal(await add.textContent(), "Savatchaga qo\u2018shish \u00B7 88 000 so\u2018m");
  await shot(page, "portrait-04-item-sheet");
  await add.click();
  await addPlain(page, "Ayron");
  assert.equal(await cartButton(page).textContent(), "Savatcha (3)");
  assert.equal((await cartBar(page)).total, "95 000 so\u2018m");

  await cartButton(page).click();
  // A cart line's stepper is named for its item and the options it carries.
  assert.deepEqual(await groupNames(sheet(page)), ["Klassik burger: Qora non, 2\u00D7 Pishloq", "Ayron"]);
  assert.equal(await sheet(page).getByText("Qora non, 2\u00D7 Pishloq", { exact: true }).count(), 1);
  await shot(page, "portrait-05-cart-sheet");
  // The order waits 1.5 s in the cloud, long enough to see the creating view.
  await cloud.fail({ method: "POST", path: "/api/v1/orders", status: 0, delayMs: 1500, times: 1 });
  await toPayButton(sheet(page)).click();
  await heading(app(page), "Buyurtma rasmiylashtirilmoqda\u2026").waitFor();
  await shot(page, "portrait-06-creating-order");

  await waitScreen(page, "pay.has-qr");
  const qr = qrCode(page);
  await until(() => qr.evaluate((img) => img.complete && img.naturalWidth === 640), "QR image loaded");
  await shot(page, "portrait-07-payment-qr");

  const state = await cloud.admin("GET", "/_admin/state");
  const order = state.orders[state.orders.length - 1];
  const reqs = await cloud.requests();
  const [orderReq] = logged(reqs, "POST", /^\/api\/v1\/orders$/);
  assert.equal(
    orderReq.body,
    JSON.stringify({
      serviceType: "DINE_IN",
      comment: "",
      items: [
        {
          menuItemId: "burger-klassik",
          quantity: 2,
          modifiers: [
            { modifierId: "bun-dark", quantity: 1 },
            { modifierId: "cheese", quantity: 2 },
          ],
        },
        { menuItemId: "ayron", quantity: 1, modifiers: [] },
      ],
    })
  );
  assert.ok(orderReq.headers["x-device-token"], "the relay adds the device token");
  const [sessionReq] = logged(reqs, "POST", /^\/api\/v1\/sessions$/);
  assert.equal(sessionReq.body, "");
  const [payReq] = logged(reqs, "POST", /^\/api\/v1\/payments$/);
  assert.deepEqual(JSON.parse(payReq.body), { orderId: order.id, provider: "PAYME", amount: order.totalAmount });
  assert.deepEqual(Object.keys(JSON.parse(payReq.body)), ["orderId", "provider", "amount"]);
  assert.equal(await hook(page, "amount").textContent(), `${String(order.totalAmount).replace(/\B(?=(\d{3})+$)/g, " ")} so\u2018m`);
  const payment = state.payments[state.payments.length - 1];
  assert.equal(await qr.getAttribute("src"), "/local/qr.png?d=" + encodeURIComponent(payment.checkoutUrl));
  const shownQR = await qr.elementHandle();
  assert.deepEqual(await textsOf(providerChips(page)), ["Payme", "Click", "Uzum"]);
  assert.deepEqual(await textsOf(chosenProvider(page)), ["Payme"]);

  // Polls every 3 s; the second poll reads PAID, then the order is fetched for its number.
  await page.clock.runFor(3000);
  await until(async () => logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length === 1, "first poll");
  assert.equal(await onScreen(page, "pay").count(), 1);
  await page.clock.runFor(3000);
  await waitScreen(page, "done");
  // The cloud numbers an order once it is paid: the number comes from the fetch after payment.
  const paidOrder = (await cloud.admin("GET", "/_admin/state")).orders.find((o) => o.id === order.id);
  assert.ok(paidOrder.number, "paid order has a number");
  assert.equal(await hook(page, "order-number").textContent(), String(paidOrder.number));
  for (const line of ["Buyurtma raqami", "Joy tanlab o\u2018tiring \u2014 buyurtmangiz tayyor bo\u2018lganda chaqiramiz."]) {
    assert.equal(await app(page).getByText(line, { exact: true }).count(), 1, line);
  }
  const after = await cloud.requests();
  assert.equal(logged(after, "GET", /^\/api\/v1\/payments\//).length, 2);
  assert.equal(logged(after, "GET", new RegExp(`^/api/v1/orders/${order.id}$`)).length, 1);
  await shot(page, "portrait-08-done");
  // The QR's picture is let go with its screen: WebKit would keep it.
  assert.deepEqual(await shownQR.evaluate((img) => [img.isConnected, img.hasAttribute("src")]), [false, false]);

  // 20 s later the welcome screen (the clock stood still since the QR, so
  // the wait is exact), and the next guest starts with an empty cart.
  await page.clock.runFor(19999);
  assert.equal(await onScreen(page, "done").count(), 1);
  await page.clock.runFor(1);
  await waitScreen(page, "welcome");
  await toMenu(page);
  assert.equal(await cartButton(page).isDisabled(), true);
  assert.equal(await inCart(app(page)).count(), 0);
  assert.deepEqual(page.errors || [], []);
  await page.context().close();
});

test("provider preference: lower-case names in any order; no chips for one provider", async () => {
  const table = [
    [["uzum", "payme", "VISA"], "PAYME", ["Payme", "Uzum"]],
    [["Click"], "CLICK", []],
  ];
  for (const [providers, first, chips] of table) {
    await cloud.config({ providers });
    await cloud.clearRequests();
    const page = await openKiosk();
    await toMenu(page);
    await addPlain(page, "Ayron");
    await toPayment(page);
    await waitScreen(page, "pay.has-qr");
    const [payReq] = logged(await cloud.requests(), "POST", /^\/api\/v1\/payments$/);
    assert.equal(JSON.parse(payReq.body).provider, first, String(providers));
    assert.deepEqual(await textsOf(providerChips(page)), chips, String(providers));
    await page.context().close();
  }
});

test("provider fallback without a checkout address, switching by chip, and the last provider failing", async () => {
  // The Click payment left behind stays open: it is asked about all along.
  await cloud.config({ noCheckoutUrl: ["PAYME"], paidAfter: 1000 });
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, "Ayron");
  await toPayment(page);
  await waitScreen(page, "pay.has-qr");
  assert.deepEqual(await textsOf(chosenProvider(page)), ["Click"]);
  let pays = logged(await cloud.requests(), "POST", /^\/api\/v1\/payments$/).map((r) => JSON.parse(r.body).provider);
  assert.deepEqual(pays, ["PAYME", "CLICK"]);

  // A chip starts a new attempt with that provider; Uzum has no address either now.
  await cloud.config({ noCheckoutUrl: ["PAYME", "UZUM"] });
  await key(page, "prov:UZUM").click();
  await heading(app(page), "To\u2018lov amalga oshmadi").waitFor();
  assert.deepEqual(await textsOf(heading(app(page), undefined, 2)), ["To\u2018lov amalga oshmadi"]);
  assert.deepEqual(await textsOf(app(page).getByRole("button")), ["Qayta urinish", "Bekor qilish"]);
  await shot(page, "portrait-09-payment-failed");
  // No poll runs for a payment without an address; the Click payment the
  // guest left is still asked about, since it can still be paid.
  const polls = async () => {
    await fenced(page);
    const state = await cloud.admin("GET", "/_admin/state");
    const order = state.orders[state.orders.length - 1];
    return Object.fromEntries(state.payments.filter((p) => p.orderId === order.id).map((p) => [p.provider, p.polls]));
  };
  const before = await polls();
  await page.clock.runFor(9000);
  const after = await polls();
  assert.deepEqual([after.PAYME, after.UZUM], [0, 0]);
  assert.ok(after.CLICK > before.CLICK, `Click asked about ${before.CLICK}, then ${after.CLICK} times`);

  // Retry starts from the provider in use (the last one tried).
  await cloud.config({ noCheckoutUrl: false });
  await key(page, "retry").click();
  await waitScreen(page, "pay.has-qr");
  pays = logged(await cloud.requests(), "POST", /^\/api\/v1\/payments$/).map((r) => JSON.parse(r.body).provider);
  assert.deepEqual(pays, ["PAYME", "CLICK", "UZUM", "UZUM"]);
  assert.deepEqual(await textsOf(chosenProvider(page)), ["Uzum"]);
  await page.context().close();
});

test("no provider enabled: the error with only cancel, which cancels the order", async () => {
  await cloud.config({ providers: ["VISA"] });
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, "Ayron");
  await toPayment(page);
  await heading(app(page), "To\u2018lov usullari sozlanmagan. Xodimga murojaat qiling.").waitFor();
  assert.deepEqual(await textsOf(heading(app(page), undefined, 2)), ["To\u2018lov usullari sozlanmagan. Xodimga murojaat qiling."]);
  assert.deepEqual(await textsOf(app(page).getByRole("button")), ["Bekor qilish"]);
  assert.equal(logged(await cloud.requests(), "POST", /^\/api\/v1\/payments$/).length, 0);
  await shot(page, "portrait-10-payment-no-methods");
  await key(page, "leave").click();
  await button(sheet(page), "Ha").click();
  await waitScreen(page, "welcome");
  const state = await cloud.admin("GET", "/_admin/state");
  const order = state.orders[state.orders.length - 1];
  await until(async () => logged(await cloud.requests(), "POST", new RegExp(`^/api/v1/orders/${order.id}/cancel$`)).length === 1, "cancel call");
  await page.context().close();
});

test("cancelling: the guest cancels a waiting payment; a payment the provider cancels offers a new order", async () => {
  // Unpaid however often it is asked about, also by the check before the cancel.
  await cloud.config({ paidAfter: 1000 });
  const page = await openKiosk();
  // Polls are counted one by one: only the test's runFor may fire one.
  await pauseClock(page);
  await toMenu(page);
  await addPlain(page, "Ayron");
  await toPayment(page);
  await waitScreen(page, "pay.has-qr");
  await key(page, "leave").click();
  assert.equal(await heading(sheet(page)).textContent(), "To\u2018lovni bekor qilasizmi? Buyurtma ham bekor bo\u2018ladi.");
  await shot(page, "portrait-11-cancel-question");
  // "Yo‘q" keeps the payment and its polling.
  await button(sheet(page), "Yo\u2018q").click();
  await page.clock.runFor(3000);
  await until(async () => logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length === 1, "poll goes on");
  await key(page, "leave").click();
  await button(sheet(page), "Ha").click();
  await waitScreen(page, "welcome");
  const state = await cloud.admin("GET", "/_admin/state");
  const order = state.orders[state.orders.length - 1];
  await until(async () => logged(await cloud.requests(), "POST", new RegExp(`^/api/v1/orders/${order.id}/cancel$`)).length === 1, "cancel call");
  // No poll follows a cancel.
  const polls = logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length;
  await page.clock.runFor(9000);
  assert.equal(logged(await fenced(page), "GET", /^\/api\/v1\/payments\//).length, polls);

  await cloud.config({ paidAfter: 1, paymentOutcome: "CANCELLED" });
  await cloud.clearRequests();
  await toMenu(page, 1);
  await addPlain(page, "Ayron");
  await toPayment(page);
  await waitScreen(page, "pay.has-qr");
  await page.clock.runFor(3000);
  await heading(app(page), "To\u2018lov bekor qilindi").waitFor();
  // What the screen shows, in its order (the brand and the amount, read earlier, left out).
  const shown = await shownLines(app(page));
  assert.deepEqual(
    shown.slice(shown.indexOf("To\u2018lash kerak")).filter((l) => !/so\u2018m$/.test(l)),
    ["To\u2018lash kerak", "\u2715", "To\u2018lov bekor qilindi", "Pul yechilmadi. Qayta urinib ko\u2018ring.", "Yangi buyurtma"]
  );
  await shot(page, "portrait-12-payment-cancelled");
  await key(page, "leave").click();
  await waitScreen(page, "welcome");
  assert.equal(logged(await fenced(page), "POST", /\/cancel$/).length, 0, "no cancel call after the provider cancelled");
  await page.context().close();
});

test("a failed order keeps the cart and says why; polls that fail keep waiting silently", async () => {
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, "Ayron");
  await cloud.fail({ method: "POST", path: "/api/v1/sessions", status: 503, message: "Kassa yopiq", times: 1 });
  await toPayment(page);
  await page.locator("#toast").waitFor({ state: "visible" });
  assert.equal(await page.locator("#toast").textContent(), "Buyurtmani yuborib bo\u2018lmadi: Kassa yopiq");
  await waitScreen(page, "menu");
  assert.equal(await cartButton(page).textContent(), "Savatcha (1)");
  await shot(page, "portrait-13-order-failed");

  await cloud.config({ paidAfter: 1 });
  await toPayment(page);
  await waitScreen(page, "pay.has-qr");
  await cloud.fail({ method: "GET", path: "/api/v1/payments/*", status: 502, message: "x", times: 3 });
  // Each poll is set only after the previous reply came back: the clock
  // moves on until the next one is seen, whenever that reply arrives.
  const polls = async () => logged(await cloud.requests(), "GET", /^\/api\/v1\/payments\//).length;
  for (let i = 1; i <= 3; i++) await runUntil(page, async () => (await polls()) >= i, `poll ${i}`, 500);
  assert.equal(await polls(), 3);
  assert.equal(await onScreen(page, "pay.has-qr").count(), 1);
  assert.equal(await page.locator("#toast").isHidden(), true);
  await page.clock.runFor(3000);
  await waitScreen(page, "done");
  await page.context().close();
});

test("landscape: three columns without cart bar, and the QR beside the texts", async () => {
  const page = await openKiosk(LANDSCAPE);
  await toMenu(page);
  await addPlain(page, "Ayron");
  const cols = await page.locator("#app > *").evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(" ").length);
  assert.equal(cols, 3);
  assert.equal(await cartButton(page).isVisible(), false);
  assert.equal(await cartRegion(page).isVisible(), true);
  assert.deepEqual(await groupNames(cartRegion(page)), ["Ayron"]);
  await shot(page, "landscape-01-menu");
  await card(page, "Klassik burger").click();
  await shot(page, "landscape-02-item-sheet");
  await key(sheet(page), "back").click();
  await toPayButton(cartRegion(page)).click();
  await waitScreen(page, "pay.has-qr");
  await until(() => qrCode(page).evaluate((img) => img.complete && img.naturalWidth > 0), "QR loaded");
  const qr = await qrCode(page).boundingBox();
  const amount = await hook(page, "amount").boundingBox();
  assert.ok(qr.x > amount.x + amount.width, "QR in the right column");
  await shot(page, "landscape-03-payment");
  await page.context().close();
});

test("a long menu: a redraw moves nothing on screen and a category tap lands on its section", async () => {
  await cloud.config({ menuItems: 500 });
  try {
    const page = await openKiosk(LANDSCAPE, { clock: false });
    await toMenu(page);
    // Put something in the cart: the first available card, with its required choices.
    await page.locator('[data-fk^="card:"]:not([aria-disabled="true"])').first().click();
    for (const radio of await sheet(page).getByRole("radio").all()) await radio.click();
    await addButton(page).click();

    const list = itemList(page);
    await list.evaluate((el) => el.scrollTo({ top: el.scrollHeight * 0.6, behavior: "instant" }));
    const where = () =>
      list.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        const cards = [...el.querySelectorAll('[data-fk^="card:"]')];
        const i = cards.findIndex((c) => c.getBoundingClientRect().top > top);
        return { i, y: cards[i].getBoundingClientRect().top, scroll: el.scrollTop };
      });
    const before = await where();
    await more(cartRegion(page).getByRole("group")).click();
    await until(async () => (await countOf(cartRegion(page).getByRole("group"))) === "2", "redraw");
    assert.deepEqual(await where(), before);

    const cats = categories(page);
    const n = await cats.count();
    for (const k of [n - 3, 2]) {
      const id = await cats.nth(k).getAttribute("data-id");
      await tapCategory(page, cats.nth(k));
      const gap = await page.evaluate((id) => {
        const el = document.querySelector('[data-hook="items"]');
        const sec = el.querySelector(`section[data-cat="${id}"]`);
        return sec.getBoundingClientRect().top - el.getBoundingClientRect().top;
      }, id);
      assert.ok(Math.abs(gap) <= 1, `section ${id} lands at the top of the list (off by ${gap}px)`);
      assert.deepEqual(await textsOf(currentCategory(page)), [await cats.nth(k).textContent()]);
    }
    await page.context().close();
  } finally {
    await cloud.config({ menuItems: 0 });
  }
});
