// The guest's whole road in WebKitGTK, the engine of the Linux kiosk window,
// against the stand-in back office through the real kiosk service: pairing
// on the page's keyboard, a service, an item with options, the cart, the
// order, the payment polls, the done screen and back to the welcome screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startDevcloud, startOvrin } from "../e2e/lib/harness.mjs";
import { Display } from "../window/support/x.mjs";
import { WebKit } from "./lib/webdriver.mjs";

let display;
let cloud;
let kiosk;
let wk;

before(async () => {
  display = await Display.start({ width: 1080, height: 1920 });
  cloud = await startDevcloud();
  // One poll reads PAID: the poll path runs, the loop stays short.
  await cloud.config({ providers: ["PAYME", "CLICK"], paidAfter: 1, paymentOutcome: "PAID", noCheckoutUrl: false });
  kiosk = await startOvrin({ cloud: cloud.url });
  wk = await WebKit.start(display.name);
});

after(async () => {
  await wk?.quit();
  await kiosk?.stop();
  await cloud?.stop();
  await display?.stop();
});

// Found as the browser tests find them: by role and name, text, or the
// page's data- hooks (WebDriver has no role locator, so CSS and XPath on the
// same attributes).
const card = (name) => `//*[@id='app']//button[.//*[normalize-space()='${name}']]`;
const option = (name) => `//*[@role='dialog']//*[@role='radio' or @role='checkbox'][.//*[normalize-space()='${name}']]`;
const more = (group) => `//*[@role='dialog']//*[@role='group'][@aria-label='${group}']//button[@aria-label='Ko\u2018paytirish']`;
const CODE = "#app input[aria-label='Ulash kodi']";
const GREETING = "#app h2";
const DINE_IN = "[data-hook='dine-in']";
const ADD = "[role='dialog'] [data-fk='add']";
const TO_PAY = "[role='dialog'] [data-fk='topay']";
const CART = "[data-fk='cartbar']";

test("WebKit: pair, choose, add with options, pay, done, back to the welcome screen", { timeout: 300000 }, async () => {
  await wk.goto(kiosk.base + "/");
  await wk.waitFor("#app > .screen.pair", 60000);
  // Lower case on the keyboard: the page makes it upper case; Enter sends it.
  await wk.type(CODE, cloud.codes[0].toLowerCase());
  assert.equal(await wk.run("return document.querySelector(arguments[0]).value", CODE), cloud.codes[0]);
  await wk.type(CODE, "\uE007");
  await wk.waitFor("#app > .screen.welcome", 60000);
  assert.equal(await wk.text("#app h1"), "Bodomzor kafe");
  assert.equal((await kiosk.local("GET", "/local/state")).body.paired, true);

  await wk.click(GREETING);
  await wk.click(DINE_IN);
  await wk.waitFor("#app > .screen.menu");

  // A required single choice and an extra at two, two portions.
  await wk.click(card("Klassik burger"));
  await wk.waitFor("[role='dialog']");
  assert.equal(await wk.run("return document.querySelector(arguments[0]).disabled", ADD), true);
  await wk.click(option("Qora non"));
  await wk.click(option("Pishloq"));
  await wk.click(more("Pishloq"));
  await wk.click("[role='dialog'] [data-fk='qty:+']");
  assert.equal(await wk.text(ADD), "Savatchaga qo\u2018shish \u00B7 88 000 so\u2018m");
  await wk.click(ADD);
  assert.equal(await wk.text(CART), "Savatcha (2)");

  await wk.click(CART);
  await wk.waitFor("//*[@role='dialog']//*[normalize-space()='Qora non, 2\u00D7 Pishloq']");
  // The cart line's stepper is named for its item and options.
  assert.deepEqual(await wk.run("return [...document.querySelectorAll(\"[role='dialog'] [role='group']\")].map((g) => g.getAttribute('aria-label'))"), [
    "Klassik burger: Qora non, 2\u00D7 Pishloq",
  ]);
  await wk.click(TO_PAY);
  await wk.waitFor("#app > .screen.pay.has-qr", 60000);
  assert.equal(
    await wk.call(
      () =>
        new Promise((resolve) => {
          const img = document.querySelector("#app img[alt='QR']");
          const check = () => (img.complete ? resolve(img.naturalWidth) : setTimeout(check, 50));
          check();
        })
    ),
    640
  );

  const state = await cloud.admin("GET", "/_admin/state");
  const order = state.orders[state.orders.length - 1];
  const orderReq = (await cloud.requests()).find((r) => r.method === "POST" && r.path === "/api/v1/orders");
  assert.deepEqual(JSON.parse(orderReq.body).items, [
    {
      menuItemId: "burger-klassik",
      quantity: 2,
      modifiers: [
        { modifierId: "bun-dark", quantity: 1 },
        { modifierId: "cheese", quantity: 2 },
      ],
    },
  ]);

  // The page polls every 3 s; the first poll reads PAID.
  await wk.waitFor("#app > .screen.done", 60000);
  const paid = (await cloud.admin("GET", "/_admin/state")).orders.find((o) => o.id === order.id);
  assert.ok(paid.number, "the paid order has a number");
  assert.equal(await wk.text("[data-hook='order-number']"), String(paid.number));

  await wk.click("//*[@id='app']//button[normalize-space()='Yangi buyurtma']");
  await wk.waitFor("#app > .screen.welcome");
  await wk.click(GREETING);
  await wk.click(DINE_IN);
  await wk.waitFor("#app > .screen.menu");
  assert.equal(await wk.run("return document.querySelector(arguments[0]).disabled", CART), true);
});
