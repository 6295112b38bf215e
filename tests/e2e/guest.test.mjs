// The guest's road against the stand-in back office through the real kiosk
// service: order, payment with its providers, cancelling, and the layouts.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { newPage, shot, until, waitScreen, texts, pauseClock, PORTRAIT, LANDSCAPE } from './lib/harness.mjs';
import { usePairedKiosk } from './lib/paired.mjs';

let cloud;
let kiosk;
let browser;

usePairedKiosk((env) => ({ cloud, kiosk, browser } = env));

beforeEach(async () => {
  await cloud.config({ providers: ['PAYME', 'CLICK', 'UZUM'], paidAfter: 2, paymentOutcome: 'PAID', noCheckoutUrl: false });
  await cloud.clearRequests();
});

async function openKiosk(viewport = PORTRAIT, { clock = true } = {}) {
  const page = await newPage(browser, viewport);
  if (clock) await page.clock.install();
  await page.goto(kiosk.base + '/');
  await waitScreen(page, 'welcome');
  return page;
}

async function toMenu(page, which = 0) {
  await page.locator('.welcome .cta h2').click();
  await waitScreen(page, 'service');
  await page.locator('.svc').nth(which).click();
  await waitScreen(page, 'menu');
}

function card(page, name) {
  return page.locator('.card', { has: page.locator('.nm', { hasText: name }) });
}

function option(page, name) {
  return page.locator('#modal .opt', { has: page.locator('.nm', { hasText: name }) });
}

// Adds one plain item (no options) through its sheet.
async function addPlain(page, name) {
  await card(page, name).click();
  await page.locator('#modal .foot .btn.primary').click();
}

async function toPayment(page) {
  await page.locator('.cart-bar .btn').click();
  await page.locator('#modal .foot .btn.primary').click();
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
  const at = reqs.findIndex((r) => r.method === 'GET' && r.path === '/api/v1/organization' && (r.query || r.url || '').includes(mark));
  assert.ok(at >= 0, 'the fence reached the cloud');
  return reqs.slice(0, at + 1);
}

test('whole guest loop in portrait: options, cart, order, QR payment, done, back to an empty welcome', async () => {
  const page = await openKiosk();
  await pauseClock(page);
  assert.equal(await page.locator('.welcome h1').textContent(), 'Bodomzor kafe');
  assert.match(await page.locator('.welcome img.logo').getAttribute('src'), /\/img\/logo\.svg$/);
  await shot(page, 'portrait-01-welcome');
  await page.locator('.welcome .cta h2').click();
  await waitScreen(page, 'service');
  await shot(page, 'portrait-02-service');
  await page.locator('.svc').first().click();
  await waitScreen(page, 'menu');
  await shot(page, 'portrait-03-menu');

  // A required single choice, a multi-quantity option at 2, two portions.
  await card(page, 'Klassik burger').click();
  const add = page.locator('#modal .foot .btn.primary');
  assert.equal(await add.isDisabled(), true);
  await option(page, 'Qora non').click();
  await option(page, 'Pishloq').click();
  await option(page, 'Pishloq').locator('.stepper button').last().click();
  await page.locator('#modal .foot .stepper button').last().click();
  // (34000 + 2000 + 2 × 4000) × 2
  assert.equal(await add.textContent(), 'Savatchaga qo\u2018shish \u00B7 88 000 so\u2018m');
  await shot(page, 'portrait-04-item-sheet');
  await add.click();
  await addPlain(page, 'Ayron');
  assert.equal(await page.locator('.cart-bar .btn').textContent(), 'Savatcha (3)');
  assert.equal(await page.locator('.cart-bar b').textContent(), '95 000 so\u2018m');

  await page.locator('.cart-bar .btn').click();
  assert.deepEqual(await texts(page, '#modal .line .mods'), ['Qora non, 2\u00D7 Pishloq']);
  await shot(page, 'portrait-05-cart-sheet');
  // The order waits 1.5 s in the cloud, long enough to see the creating view.
  await cloud.fail({ method: 'POST', path: '/api/v1/orders', status: 0, delayMs: 1500, times: 1 });
  await page.locator('#modal .foot .btn.primary').click();
  await page.locator('.screen.center .spin').waitFor();
  assert.equal(await page.locator('.screen.center h2').textContent(), 'Buyurtma rasmiylashtirilmoqda\u2026');
  await shot(page, 'portrait-06-creating-order');

  await waitScreen(page, 'pay.has-qr');
  const qr = page.locator('.qr img');
  await until(() => qr.evaluate((img) => img.complete && img.naturalWidth === 640), 'QR image loaded');
  await shot(page, 'portrait-07-payment-qr');

  const state = await cloud.admin('GET', '/_admin/state');
  const order = state.orders[state.orders.length - 1];
  const reqs = await cloud.requests();
  const [orderReq] = logged(reqs, 'POST', /^\/api\/v1\/orders$/);
  assert.equal(
    orderReq.body,
    JSON.stringify({
      serviceType: 'DINE_IN',
      comment: '',
      items: [
        {
          menuItemId: 'burger-klassik',
          quantity: 2,
          modifiers: [
            { modifierId: 'bun-dark', quantity: 1 },
            { modifierId: 'cheese', quantity: 2 },
          ],
        },
        { menuItemId: 'ayron', quantity: 1, modifiers: [] },
      ],
    })
  );
  assert.ok(orderReq.headers['x-device-token'], 'the relay adds the device token');
  const [sessionReq] = logged(reqs, 'POST', /^\/api\/v1\/sessions$/);
  assert.equal(sessionReq.body, '');
  const [payReq] = logged(reqs, 'POST', /^\/api\/v1\/payments$/);
  assert.deepEqual(JSON.parse(payReq.body), { orderId: order.id, provider: 'PAYME', amount: order.totalAmount });
  assert.deepEqual(Object.keys(JSON.parse(payReq.body)), ['orderId', 'provider', 'amount']);
  assert.equal(await page.locator('.pay .amount').textContent(), `${String(order.totalAmount).replace(/\B(?=(\d{3})+$)/g, ' ')} so\u2018m`);
  const payment = state.payments[state.payments.length - 1];
  assert.equal(await qr.getAttribute('src'), '/local/qr.png?d=' + encodeURIComponent(payment.checkoutUrl));
  assert.deepEqual(await texts(page, '.prov .chip'), ['Payme', 'Click', 'Uzum']);
  assert.deepEqual(await texts(page, '.prov .chip.on'), ['Payme']);

  // Polls every 3 s; the second poll reads PAID, then the order is fetched for its number.
  await page.clock.runFor(3000);
  await until(async () => logged(await cloud.requests(), 'GET', /^\/api\/v1\/payments\//).length === 1, 'first poll');
  assert.equal(await page.locator('.screen.pay').count(), 1);
  await page.clock.runFor(3000);
  await waitScreen(page, 'done');
  // The cloud numbers an order once it is paid: the number comes from the fetch after payment.
  const paidOrder = (await cloud.admin('GET', '/_admin/state')).orders.find((o) => o.id === order.id);
  assert.ok(paidOrder.number, 'paid order has a number');
  assert.equal(await page.locator('.done .num').textContent(), String(paidOrder.number));
  assert.deepEqual(await texts(page, '.done .muted'), ['Buyurtma raqami', 'Joy tanlab o\u2018tiring \u2014 buyurtmangiz tayyor bo\u2018lganda chaqiramiz.']);
  const after = await cloud.requests();
  assert.equal(logged(after, 'GET', /^\/api\/v1\/payments\//).length, 2);
  assert.equal(logged(after, 'GET', new RegExp(`^/api/v1/orders/${order.id}$`)).length, 1);
  await shot(page, 'portrait-08-done');

  // 20 s later the welcome screen (the clock stood still since the QR, so
  // the wait is exact), and the next guest starts with an empty cart.
  await page.clock.runFor(19999);
  assert.equal(await page.locator('.screen.done').count(), 1);
  await page.clock.runFor(1);
  await waitScreen(page, 'welcome');
  await toMenu(page);
  assert.equal(await page.locator('.cart-bar .btn').isDisabled(), true);
  assert.equal(await page.locator('.card .qty').count(), 0);
  assert.deepEqual(page.errors || [], []);
  await page.context().close();
});

test('provider preference: lower-case names in any order; no chips for one provider', async () => {
  const table = [
    [['uzum', 'payme', 'VISA'], 'PAYME', ['Payme', 'Uzum']],
    [['Click'], 'CLICK', []],
  ];
  for (const [providers, first, chips] of table) {
    await cloud.config({ providers });
    await cloud.clearRequests();
    const page = await openKiosk();
    await toMenu(page);
    await addPlain(page, 'Ayron');
    await toPayment(page);
    await waitScreen(page, 'pay.has-qr');
    const [payReq] = logged(await cloud.requests(), 'POST', /^\/api\/v1\/payments$/);
    assert.equal(JSON.parse(payReq.body).provider, first, String(providers));
    assert.deepEqual(await texts(page, '.prov .chip'), chips, String(providers));
    await page.context().close();
  }
});

test('provider fallback without a checkout address, switching by chip, and the last provider failing', async () => {
  await cloud.config({ noCheckoutUrl: ['PAYME'] });
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, 'Ayron');
  await toPayment(page);
  await waitScreen(page, 'pay.has-qr');
  assert.deepEqual(await texts(page, '.prov .chip.on'), ['Click']);
  let pays = logged(await cloud.requests(), 'POST', /^\/api\/v1\/payments$/).map((r) => JSON.parse(r.body).provider);
  assert.deepEqual(pays, ['PAYME', 'CLICK']);

  // A chip starts a new attempt with that provider; Uzum has no address either now.
  await cloud.config({ noCheckoutUrl: ['PAYME', 'UZUM'] });
  await page.locator('.prov .chip', { hasText: 'Uzum' }).click();
  await page.locator('.screen.pay .fail').waitFor();
  assert.equal(await page.locator('.pay h2').textContent(), 'To\u2018lov amalga oshmadi');
  assert.deepEqual(await texts(page, '.pay .btn'), ['Qayta urinish', 'Bekor qilish']);
  await shot(page, 'portrait-09-payment-failed');
  // No poll runs for a failed attempt.
  const polls = logged(await cloud.requests(), 'GET', /^\/api\/v1\/payments\//).length;
  await page.clock.runFor(9000);
  assert.equal(logged(await fenced(page), 'GET', /^\/api\/v1\/payments\//).length, polls);

  // Retry starts from the provider in use (the last one tried).
  await cloud.config({ noCheckoutUrl: false });
  await page.locator('.pay .btn.primary').click();
  await waitScreen(page, 'pay.has-qr');
  pays = logged(await cloud.requests(), 'POST', /^\/api\/v1\/payments$/).map((r) => JSON.parse(r.body).provider);
  assert.deepEqual(pays, ['PAYME', 'CLICK', 'UZUM', 'UZUM']);
  assert.deepEqual(await texts(page, '.prov .chip.on'), ['Uzum']);
  await page.context().close();
});

test('no provider enabled: the error with only cancel, which cancels the order', async () => {
  await cloud.config({ providers: ['VISA'] });
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, 'Ayron');
  await toPayment(page);
  await page.locator('.screen.pay .fail').waitFor();
  assert.equal(await page.locator('.pay h2').textContent(), 'To\u2018lov usullari sozlanmagan. Xodimga murojaat qiling.');
  assert.deepEqual(await texts(page, '.pay .btn'), ['Bekor qilish']);
  assert.equal(logged(await cloud.requests(), 'POST', /^\/api\/v1\/payments$/).length, 0);
  await shot(page, 'portrait-10-payment-no-methods');
  await page.locator('.pay .btn').click();
  await page.locator('#modal .btn', { hasText: 'Ha' }).click();
  await waitScreen(page, 'welcome');
  const state = await cloud.admin('GET', '/_admin/state');
  const order = state.orders[state.orders.length - 1];
  await until(async () => logged(await cloud.requests(), 'POST', new RegExp(`^/api/v1/orders/${order.id}/cancel$`)).length === 1, 'cancel call');
  await page.context().close();
});

test('cancelling: the guest cancels a waiting payment; a payment the provider cancels offers a new order', async () => {
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, 'Ayron');
  await toPayment(page);
  await waitScreen(page, 'pay.has-qr');
  await page.locator('.pay .btn.ghost').click();
  assert.equal(await page.locator('#modal h2').textContent(), 'To\u2018lovni bekor qilasizmi? Buyurtma ham bekor bo\u2018ladi.');
  await shot(page, 'portrait-11-cancel-question');
  // "Yo‘q" keeps the payment and its polling.
  await page.locator('#modal .btn', { hasText: 'Yo\u2018q' }).click();
  await page.clock.runFor(3000);
  await until(async () => logged(await cloud.requests(), 'GET', /^\/api\/v1\/payments\//).length === 1, 'poll goes on');
  await page.locator('.pay .btn.ghost').click();
  await page.locator('#modal .btn', { hasText: 'Ha' }).click();
  await waitScreen(page, 'welcome');
  const state = await cloud.admin('GET', '/_admin/state');
  const order = state.orders[state.orders.length - 1];
  await until(async () => logged(await cloud.requests(), 'POST', new RegExp(`^/api/v1/orders/${order.id}/cancel$`)).length === 1, 'cancel call');
  // No poll follows a cancel.
  const polls = logged(await cloud.requests(), 'GET', /^\/api\/v1\/payments\//).length;
  await page.clock.runFor(9000);
  assert.equal(logged(await fenced(page), 'GET', /^\/api\/v1\/payments\//).length, polls);

  await cloud.config({ paidAfter: 1, paymentOutcome: 'CANCELLED' });
  await cloud.clearRequests();
  await toMenu(page, 1);
  await addPlain(page, 'Ayron');
  await toPayment(page);
  await waitScreen(page, 'pay.has-qr');
  await page.clock.runFor(3000);
  await page.locator('.screen.pay .fail').waitFor();
  assert.deepEqual(await texts(page, '.pay > *:not(.vexapay):not(.amount):not(.visually-hidden)'), [
    'To\u2018lash kerak',
    '\u2715',
    'To\u2018lov bekor qilindi',
    'Pul yechilmadi. Qayta urinib ko\u2018ring.',
    'Yangi buyurtma',
  ]);
  await shot(page, 'portrait-12-payment-cancelled');
  await page.locator('.pay .btn.ghost').click();
  await waitScreen(page, 'welcome');
  assert.equal(logged(await fenced(page), 'POST', /\/cancel$/).length, 0, 'no cancel call after the provider cancelled');
  await page.context().close();
});

test('a failed order keeps the cart and says why; polls that fail keep waiting silently', async () => {
  const page = await openKiosk();
  await toMenu(page);
  await addPlain(page, 'Ayron');
  await cloud.fail({ method: 'POST', path: '/api/v1/sessions', status: 503, message: 'Kassa yopiq', times: 1 });
  await toPayment(page);
  await page.locator('#toast').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#toast').textContent(), 'Buyurtmani yuborib bo\u2018lmadi: Kassa yopiq');
  await waitScreen(page, 'menu');
  assert.equal(await page.locator('.cart-bar .btn').textContent(), 'Savatcha (1)');
  await shot(page, 'portrait-13-order-failed');

  await cloud.config({ paidAfter: 1 });
  await toPayment(page);
  await waitScreen(page, 'pay.has-qr');
  await cloud.fail({ method: 'GET', path: '/api/v1/payments/*', status: 502, message: 'x', times: 3 });
  for (let i = 1; i <= 3; i++) {
    await page.clock.runFor(3000);
    await until(async () => logged(await cloud.requests(), 'GET', /^\/api\/v1\/payments\//).length === i, `poll ${i}`);
  }
  assert.equal(await page.locator('.screen.pay.has-qr').count(), 1);
  assert.equal(await page.locator('#toast').isHidden(), true);
  await page.clock.runFor(3000);
  await waitScreen(page, 'done');
  await page.context().close();
});

test('landscape: three columns without cart bar, and the QR beside the texts', async () => {
  const page = await openKiosk(LANDSCAPE);
  await toMenu(page);
  await addPlain(page, 'Ayron');
  const cols = await page.locator('.screen.menu').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length);
  assert.equal(cols, 3);
  assert.equal(await page.locator('.cart-bar').isVisible(), false);
  assert.equal(await page.locator('aside.cart').isVisible(), true);
  assert.deepEqual(await texts(page, 'aside.cart .line .nm'), ['Ayron']);
  await shot(page, 'landscape-01-menu');
  await card(page, 'Klassik burger').click();
  await shot(page, 'landscape-02-item-sheet');
  await page.locator('#modal .btn.ghost').click();
  await page.locator('aside.cart .btn.primary').click();
  await waitScreen(page, 'pay.has-qr');
  await until(() => page.locator('.qr img').evaluate((img) => img.complete && img.naturalWidth > 0), 'QR loaded');
  const qr = await page.locator('.qr').boundingBox();
  const amount = await page.locator('.pay .amount').boundingBox();
  assert.ok(qr.x > amount.x + amount.width, 'QR in the right column');
  await shot(page, 'landscape-03-payment');
  await page.context().close();
});

test('a long menu: a redraw moves nothing on screen and a category tap lands on its section', async () => {
  await cloud.config({ menuItems: 500 });
  try {
    const page = await openKiosk(LANDSCAPE, { clock: false });
    await toMenu(page);
    // Put something in the cart: the first available card, with its required choices.
    await page.locator('.card:not(.off)').first().click();
    for (const radio of await page.locator('#modal .opt.radio').all()) await radio.click();
    await page.locator('#modal .foot .btn.primary').click();

    const list = page.locator('.items');
    await list.evaluate((el) => el.scrollTo({ top: el.scrollHeight * 0.6, behavior: 'instant' }));
    const where = () =>
      list.evaluate((el) => {
        const top = el.getBoundingClientRect().top;
        const cards = [...el.querySelectorAll('.card')];
        const i = cards.findIndex((c) => c.getBoundingClientRect().top > top);
        return { i, y: cards[i].getBoundingClientRect().top, scroll: el.scrollTop };
      });
    const before = await where();
    await page.locator('aside.cart .line .stepper button').last().click();
    await until(async () => (await page.locator('aside.cart .line .stepper span').textContent()) === '2', 'redraw');
    assert.deepEqual(await where(), before);

    const cats = page.locator('.cats .cat');
    const n = await cats.count();
    for (const k of [n - 3, 2]) {
      const id = await cats.nth(k).getAttribute('data-id');
      await cats.nth(k).click();
      await until(async () => {
        const a = await list.evaluate((el) => el.scrollTop);
        await page.waitForTimeout(150);
        return a === (await list.evaluate((el) => el.scrollTop));
      }, 'scroll to stop');
      const gap = await page.evaluate((id) => {
        const el = document.querySelector('.items');
        const sec = el.querySelector(`section[data-cat="${id}"]`);
        return sec.getBoundingClientRect().top - el.getBoundingClientRect().top;
      }, id);
      assert.ok(Math.abs(gap) <= 1, `section ${id} lands at the top of the list (off by ${gap}px)`);
      assert.deepEqual(await texts(page, '.cats .cat.on'), [await cats.nth(k).textContent()]);
    }
    await page.context().close();
  } finally {
    await cloud.config({ menuItems: 0 });
  }
});
