// The page's text tables, read from app.js itself: the three languages carry
// the same keys and the exact typographic characters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { SOURCE_DIR } from './lib/harness.mjs';

const source = fs.readFileSync(path.join(SOURCE_DIR, 'web', 'app.js'), 'utf8');
const block = source.match(/\n  const L = (\{\n[\s\S]*?\n  \});\n/);
const L = new Function(`return ${block[1]};`)();

test('three tables with the same 71 keys; only items and upTo are functions', () => {
  assert.deepEqual(Object.keys(L), ['uz', 'ru', 'en']);
  const keys = Object.keys(L.uz);
  assert.equal(keys.length, 71);
  for (const lang of ['ru', 'en']) assert.deepEqual(Object.keys(L[lang]), keys, lang);
  for (const lang of ['uz', 'ru', 'en']) {
    for (const k of keys) {
      const want = k === 'items' || k === 'upTo' ? 'function' : 'string';
      assert.equal(typeof L[lang][k], want, `${lang}.${k}`);
      if (want === 'string') {
        assert.ok(L[lang][k].length > 0, `${lang}.${k} empty`);
        assert.ok(!L[lang][k].includes("'"), `${lang}.${k} has an ASCII apostrophe`);
      }
    }
  }
});

test('the names read only by assistive technology exist in all three languages', () => {
  const block = source.match(/\n  const LA = (\{\n[\s\S]*?\n  \});\n/);
  const LA = new Function(`return ${block[1]};`)();
  assert.deepEqual(Object.keys(LA), ['uz', 'ru', 'en']);
  const keys = Object.keys(LA.uz);
  for (const lang of ['ru', 'en']) assert.deepEqual(Object.keys(LA[lang]), keys, lang);
  for (const lang of ['uz', 'ru', 'en']) {
    for (const k of keys) {
      assert.ok(typeof LA[lang][k] === 'string' && LA[lang][k].length > 0, `${lang}.${k}`);
      assert.ok(!LA[lang][k].includes("'"), `${lang}.${k} has an ASCII apostrophe`);
    }
  }
  assert.equal(LA.uz.payment, 'To\u2018lov');
});

test('typographic characters are the exact code points', () => {
  const cases = [
    ['uz', 'no', 'Yo\u2018q'],
    ['uz', 'sum', 'so\u2018m'],
    ['en', 'menuFailed', 'Couldn\u2019t load the menu'],
    ['en', 'tesvoFailed', 'Couldn\u2019t connect via Tesvo'],
    ['uz', 'tesvoHint', 'Qarmo \u2192 Sozlamalar \u2192 Tesvo\u2019da Ovrin shu kompyuterga qo\u2018yilgan va yoqilganini tekshiring.'],
    ['uz', 'pairHint', 'Qarmo panelida: Sozlamalar \u2192 Ilovalar \u2192 Ovrin \u2192 \u00ABKiosk qo\u2018shish\u00BB. Chiqqan 6 belgili kodni kiriting.'],
    ['ru', 'pairHint', 'В панели Qarmo: Настройки \u2192 Приложения \u2192 Ovrin \u2192 \u00ABДобавить киоск\u00BB. Введите 6-значный код.'],
    ['en', 'pairHint', 'In the Qarmo panel: Settings \u2192 Apps \u2192 Ovrin \u2192 \u201CAdd kiosk\u201D. Enter the 6-character code.'],
    ['ru', 'tesvoPairing', 'Подключение через Tesvo\u2026'],
    ['en', 'doneDineIn', 'Take a seat \u2014 we\u2019ll call you when your order is ready.'],
    ['ru', 'payCancelled', 'Платёж отменён'],
    ['uz', 'takeawaySub', 'Buyurtma o\u2018zingiz bilan olib ketiladi'],
    ['en', 'startOverAsk', 'The cart will be cleared and you\u2019ll return to the start. Continue?'],
  ];
  for (const [lang, key, want] of cases) assert.equal(L[lang][key], want, `${lang}.${key}`);
});

test('counted texts', () => {
  const table = [
    ['uz', 'items', 3, '3 ta taom'],
    ['ru', 'items', 3, '3 поз.'],
    ['en', 'items', 1, '1 item'],
    ['en', 'items', 2, '2 items'],
    ['uz', 'upTo', 99, '99 tagacha'],
    ['ru', 'upTo', 2, 'до 2'],
    ['en', 'upTo', 4, 'up to 4'],
  ];
  for (const [lang, key, n, want] of table) assert.equal(L[lang][key](n), want, `${lang}.${key}(${n})`);
});

test('the script runs in strict mode inside its own function', () => {
  assert.match(source, /^(\/\/[^\n]*\n)*\(function \(\) \{\n  "use strict";/);
  assert.match(source, /\n\}\)\(\);\n$/);
});
