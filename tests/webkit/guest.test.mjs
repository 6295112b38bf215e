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

const card = (name) => `//*[contains(@class,'card')][.//*[contains(@class,'nm')][normalize-space()='${name}']]`;
const option = (name) => `//*[@id='modal']//*[contains(@class,'opt')][.//*[contains(@class,'nm')][normalize-space()='${name}']]`;

test("WebKit: pair, choose, add with options, pay, done, back to the welcome screen", { timeout: 300000 }, async () => {
  await wk.goto(kiosk.base + "/");
  await wk.waitFor("#app > .screen.pair", 60000);
  // Lower case on the keyboard: the page makes it upper case; Enter sends it.
  await wk.type(".pair input.code", cloud.codes[0].toLowerCase());
  assert.equal(await wk.run("return document.querySelector('.pair input.code').value"), cloud.codes[0]);
  await wk.type(".pair input.code", "\uE007");
  await wk.waitFor("#app > .screen.welcome", 60000);
  assert.equal(await wk.text(".welcome h1"), "Bodomzor kafe");
  assert.equal((await kiosk.local("GET", "/local/state")).body.paired, true);

  await wk.click(".welcome .cta h2");
  await wk.click(".svc");
  await wk.waitFor("#app > .screen.menu");

  // A required single choice and an extra at two, two portions.
  await wk.click(card("Klassik burger"));
  await wk.waitFor("#modal .sheet");
  assert.equal(await wk.run("return document.querySelector('#modal .foot .btn.primary').disabled"), true);
  await wk.click(option("Qora non"));
  await wk.click(option("Pishloq"));
  await wk.click(`${option("Pishloq")}//*[contains(@class,'stepper')]//button[last()]`);
  await wk.click(`//*[@id='modal']//*[contains(@class,'foot')]//*[contains(@class,'stepper')]//button[last()]`);
  assert.equal(await wk.text("#modal .foot .btn.primary"), "Savatchaga qo\u2018shish \u00B7 88 000 so\u2018m");
  await wk.click("#modal .foot .btn.primary");
  assert.equal(await wk.text(".cart-bar .btn"), "Savatcha (2)");

  await wk.click(".cart-bar .btn");
  assert.equal(await wk.text("#modal .line .mods"), "Qora non, 2\u00D7 Pishloq");
  await wk.click("#modal .foot .btn.primary");
  await wk.waitFor("#app > .screen.pay.has-qr", 60000);
  assert.equal(
    await wk.call(
      () =>
        new Promise((resolve) => {
          const img = document.querySelector(".qr img");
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
  assert.equal(await wk.text(".done .num"), String(paid.number));

  await wk.click(".done .btn.primary");
  await wk.waitFor("#app > .screen.welcome");
  await wk.click(".welcome .cta h2");
  await wk.click(".svc");
  await wk.waitFor("#app > .screen.menu");
  assert.equal(await wk.run("return document.querySelector('.cart-bar .btn').disabled"), true);
});
