// Page behaviour against scripted replies: the kiosk service serves the real
// page, and the browser answers its local and cloud calls from each test's
// fixture, so every edge of a rule can be set up exactly.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startOvrin, launchBrowser, newPage, until, waitScreen, texts, PORTRAIT, LANDSCAPE } from './lib/harness.mjs';
import { mockService, json, menu, PAIRED, UNPAIRED, CDN } from './lib/fixtures.mjs';

let kiosk;
let browser;

before(async () => {
  kiosk = await startOvrin({ cloud: 'http://127.0.0.1:9' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await kiosk?.stop();
});

async function open(init, { viewport = PORTRAIT, clock = false, storage } = {}) {
  const page = await newPage(browser, viewport);
  if (storage) await page.addInitScript((s) => localStorage.setItem('ovrin.lang', s), storage);
  if (clock) await page.clock.install();
  const svc = await mockService(page, init);
  await page.goto(kiosk.base + '/');
  return { page, svc };
}

async function toMenu(page) {
  await waitScreen(page, 'welcome');
  await page.locator('.welcome .cta h2').click();
  await waitScreen(page, 'service');
  await page.locator('.svc').first().click();
  await waitScreen(page, 'menu');
}

function card(page, name) {
  return page.locator('.card', { has: page.locator('.nm', { hasText: name }) });
}

function option(page, name) {
  return page.locator('#modal .opt', { has: page.locator('.nm', { hasText: name }) });
}

describe('shell', () => {
  test('boot retries every 2 s while the local service is down, then shows welcome', async () => {
    let asked = 0;
    const { page, svc } = await open(
      {
        handlers: {
          'GET /local/state': (route) => (++asked <= 2 ? route.abort('connectionrefused') : json(route, 200, PAIRED)),
        },
      },
      { clock: true }
    );
    await until(() => svc.count('GET /local/state') === 1, 'first state request');
    assert.equal(await page.locator('#app').innerHTML(), '');
    await page.clock.runFor(2000);
    await until(() => svc.count('GET /local/state') === 2, 'second state request');
    assert.equal(await page.locator('#app').innerHTML(), '');
    await page.clock.runFor(2000);
    await waitScreen(page, 'welcome');
    assert.equal(svc.count('GET /local/state'), 3);
    await page.context().close();
  });

  test('defines no global names and shows no script errors', async () => {
    const { page } = await open();
    await waitScreen(page, 'welcome');
    const extra = await page.evaluate(async () => {
      const frame = document.createElement('iframe');
      document.body.append(frame);
      const clean = new Set(Object.getOwnPropertyNames(frame.contentWindow));
      frame.remove();
      return Object.getOwnPropertyNames(window).filter((k) => !clean.has(k));
    });
    assert.deepEqual(extra, []);
    assert.deepEqual(page.errors || [], []);
    await page.context().close();
  });

  test('money, pictures and initials on the cards', async () => {
    const { page } = await open({}, { storage: 'en' });
    await toMenu(page);
    const table = [
      // name, price text, picture src (null: initial letter), initial
      ['Tea', '0 UZS', `${CDN}/t.png?w=200`],
      ['Juice', '0 UZS', 'https://img.example.org/j.png?a=b'],
      ['Lemonade', '1 234 568 UZS', '/nowhere/l.png'],
      ['Classic burger', '25 000 UZS', `${CDN}/i/b1.jpg?x=1&w=480`],
      ['veggie wrap', '1 500 UZS', null, 'V'],
    ];
    for (const [name, price, src, letter] of table) {
      const c = card(page, name);
      assert.equal(await c.locator('.pr').textContent(), price, name);
      if (src) assert.equal(await c.locator('.ph img').getAttribute('src'), src, name);
      else assert.equal(await c.locator('.ph').textContent(), letter, name);
      if (src) assert.equal(await c.locator('.ph img').getAttribute('loading'), 'lazy');
    }
    // The nameless item: "?" and a negative amount.
    const nameless = page.locator('section[data-cat="c2"] .card').nth(3);
    assert.equal(await nameless.locator('.ph').textContent(), '?');
    assert.equal(await nameless.locator('.pr').textContent(), '-1 234 UZS');
    await page.context().close();
  });

  test('a saved language without a table gives Uzbek, no marked chip and that lang attribute', async () => {
    const { page } = await open({}, { storage: 'de' });
    await waitScreen(page, 'welcome');
    assert.equal(await page.locator('.welcome h2').textContent(), 'Xush kelibsiz!');
    assert.equal(await page.locator('.chip.on').count(), 0);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de');
    await page.context().close();
  });

  test('two refusals together refresh the state once; a refusal while still paired stays put', async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const { page, svc } = await open();
    await waitScreen(page, 'welcome');
    svc.state.handlers['POST /local/unpair'] = (route) => json(route, 401, { message: 'no' });
    svc.state.handlers['GET /local/state'] = async (route) => {
      await gate;
      return json(route, 200, PAIRED);
    };
    const before = svc.count('GET /local/state');
    // Two refused calls while the first refresh is still held: the staff menu's unpair, twice.
    for (let i = 0; i < 2; i++) {
      for (let k = 0; k < 5; k++) await page.locator('.staff-corner').click();
      await page.locator('#modal .btn', { hasText: 'Kioskni uzish' }).click();
      await page.locator('#modal .btn', { hasText: 'Ha' }).click();
    }
    await until(() => svc.count('POST /local/unpair') === 2, 'two unpair calls');
    await page.waitForTimeout(200);
    assert.equal(svc.count('GET /local/state') - before, 1, 'one refresh for two refusals');
    release();
    await until(() => page.locator('#toast').isVisible(), 'toast');
    // Still paired: the page stays on the welcome screen, showing the refusal.
    await waitScreen(page, 'welcome');
    assert.equal(await page.locator('#toast').textContent(), 'no');
    // A third refusal after the refresh ended refreshes again.
    for (let k = 0; k < 5; k++) await page.locator('.staff-corner').click();
    await page.locator('#modal .btn', { hasText: 'Kioskni uzish' }).click();
    await page.locator('#modal .btn', { hasText: 'Ha' }).click();
    await until(() => svc.count('GET /local/state') - before === 2, 'second refresh');
    await page.context().close();
  });
});

describe('code pairing screen', () => {
  test('the field keeps upper-cased letters and digits, at most 6; the keyboard obeys its limits', async () => {
    const { page } = await open({ local: UNPAIRED });
    await waitScreen(page, 'pair');
    const field = page.locator('input.code');
    await until(() => field.evaluate((el) => el === document.activeElement), 'focus in the code field');
    const table = [
      ['ab-1 c', 'AB1C'],
      ['k10sk1xyz', 'K10SK1'],
      ['il o01', 'ILO01'],
    ];
    for (const [typed, want] of table) {
      await field.fill('');
      await field.pressSequentially(typed);
      assert.equal(await field.inputValue(), want, typed);
    }
    // Pasting 8 characters keeps the first 6.
    await field.fill('abcdefgh');
    assert.equal(await field.inputValue(), 'ABCDEF');

    const keys = await texts(page, '.kbd button');
    assert.equal(keys.join(''), 'ABCDEFGHJKMNPQRSTUVWXYZ23456789\u2190');
    const key = (k) => page.locator('.kbd button', { hasText: new RegExp(`^${k}$`) });
    await field.fill('');
    for (const k of ['2', '3', '4', '5', '6', '7', '8']) await key(k).click();
    assert.equal(await field.inputValue(), '234567', 'keys beyond 6 ignored');
    for (let i = 0; i < 8; i++) await key('\u2190').click();
    assert.equal(await field.inputValue(), '', 'backspace on empty does nothing');
    await page.context().close();
  });

  test('short codes are not sent; refusals show the message and keep the code; language redraws empty', async () => {
    const { page, svc } = await open({ local: UNPAIRED });
    await waitScreen(page, 'pair');
    const field = page.locator('input.code');
    const hint = await page.locator('.pair .muted').textContent();
    await field.fill('ABC12');
    await field.press('Enter');
    assert.equal(await page.locator('.pair .err').textContent(), hint);
    await page.locator('.pair .btn.primary').click();
    assert.equal(svc.count('POST /local/pair'), 0);

    const replies = [
      [400, { message: 'Kod noto\u2018g\u2018ri' }, 'Kod noto\u2018g\u2018ri'],
      [500, 'plain text, not JSON', 'Xatolik yuz berdi. Qayta urinib ko\u2018ring.'],
      [400, '', 'Xatolik yuz berdi. Qayta urinib ko\u2018ring.'],
    ];
    await field.fill('ABC123');
    for (const [status, body, shown] of replies) {
      svc.state.handlers['POST /local/pair'] = (route) => json(route, status, body);
      await page.locator('.pair .btn.primary').click();
      await until(async () => (await page.locator('.pair .err').textContent()) === shown, `message ${shown}`);
      assert.equal(await page.locator('.pair .btn.primary').isEnabled(), true);
      assert.equal(await field.inputValue(), 'ABC123');
    }
    const sent = svc.calls.filter((c) => c.key === 'POST /local/pair').map((c) => c.body);
    assert.deepEqual(sent, Array(3).fill('{"code":"ABC123"}'));

    await page.locator('.langs .chip', { hasText: 'English' }).click();
    assert.equal(await field.inputValue(), '');
    assert.equal(await page.locator('.pair .err').textContent(), '');
    assert.equal(await page.locator('.pair .btn.primary').textContent(), 'Connect');
    await page.context().close();
  });

  test('a pending pairing ignores Enter and the button; success goes on to the welcome screen', async () => {
    let release;
    const gate = new Promise((r) => (release = r));
    const { page, svc } = await open({ local: UNPAIRED });
    svc.state.handlers['POST /local/pair'] = async (route) => {
      await gate;
      svc.state.local = PAIRED;
      return json(route, 200, PAIRED);
    };
    await waitScreen(page, 'pair');
    await page.locator('input.code').fill('ABC123');
    await page.locator('input.code').press('Enter');
    await until(() => page.locator('.pair .btn.primary').isDisabled(), 'button disabled');
    await page.locator('input.code').press('Enter');
    release();
    await waitScreen(page, 'welcome');
    assert.equal(svc.count('POST /local/pair'), 1);
    await page.context().close();
  });
});

describe('box pairing view', () => {
  test('polls every 2 s while pairing; a failure waits for retry; retry polls to the welcome screen', async () => {
    const box = { ...UNPAIRED, tesvo: true, pairing: true };
    const { page, svc } = await open({ local: box }, { clock: true });
    await page.locator('.screen.center .spin').waitFor();
    assert.equal(await page.locator('.screen.center h2').textContent(), 'Tesvo orqali ulanmoqda\u2026');
    const polls = () => svc.count('GET /local/state');
    const n0 = polls();
    await page.clock.runFor(2000);
    await until(() => polls() === n0 + 1, 'a poll');
    svc.state.local = { ...box, pairing: false, pairError: 'Tesvo javob bermadi' };
    await page.clock.runFor(2000);
    await page.locator('.screen.center .fail').waitFor();
    assert.deepEqual(await texts(page, '.screen.center > *'), [
      '!',
      'Tesvo orqali ulanmadi',
      'Tesvo javob bermadi',
      'Qarmo \u2192 Sozlamalar \u2192 Tesvo\u2019da Ovrin shu kompyuterga qo\u2018yilgan va yoqilganini tekshiring.',
      'Qayta urinish',
    ]);
    const n1 = polls();
    await page.clock.runFor(10000);
    await page.waitForTimeout(100);
    assert.equal(polls(), n1, 'no polls while failed');

    svc.state.handlers['POST /local/tesvo-pair'] = (route) => {
      svc.state.local = { ...PAIRED, tesvo: true };
      return json(route, 200, svc.state.local);
    };
    await page.locator('.screen.center .btn.primary').click();
    await waitScreen(page, 'welcome');
    assert.equal(svc.count('POST /local/tesvo-pair'), 1);
    await page.context().close();
  });
});
