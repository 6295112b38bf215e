// The page's text tables: the three languages carry the same keys, and the
// typography is the real one (no typewriter quotes, dots or arrows).
import { test } from "node:test";
import assert from "node:assert/strict";
import { L, LA, textsOf, a11yTextsOf } from "../../web/js/texts.js";

const LANGS = ["uz", "ru", "en"];
const COUNTED = new Set(["items", "upTo"]);

for (const [name, table] of [
  ["screen texts", L],
  ["names read only by assistive technology", LA],
]) {
  test(`${name}: the same keys in all three languages, each a non-empty text`, () => {
    assert.deepEqual(Object.keys(table), LANGS);
    const keys = Object.keys(table.uz);
    for (const lang of ["ru", "en"]) assert.deepEqual(Object.keys(table[lang]), keys, lang);
    for (const lang of LANGS) {
      for (const k of keys) {
        const want = table === L && COUNTED.has(k) ? "function" : "string";
        assert.equal(typeof table[lang][k], want, `${lang}.${k}`);
        if (want === "string") assert.ok(table[lang][k].length > 0, `${lang}.${k} empty`);
      }
    }
  });
}

// Every fixed text of every table, counted ones with a sample count.
function allTexts() {
  const out = [];
  for (const table of [L, LA]) {
    for (const lang of LANGS) {
      for (const [k, v] of Object.entries(table[lang])) out.push([lang, k, typeof v === "function" ? v(3) : v]);
    }
  }
  return out;
}

test("typography: curly quotes and apostrophes, real ellipses and arrows", () => {
  const wrong = [];
  for (const [lang, k, v] of allTexts()) {
    if (/['"`]/.test(v)) wrong.push(`${lang}.${k}: typewriter quote`);
    if (v.includes("...")) wrong.push(`${lang}.${k}: three dots`);
    if (v.includes("->")) wrong.push(`${lang}.${k}: ASCII arrow`);
    // Uzbek o‘ and g‘ take the turned comma (U+2018), not the modifier
    // letters that look like it.
    if (/[\u02BB\u02BC]/.test(v)) wrong.push(`${lang}.${k}: modifier letter for a mark`);
    // Other apostrophes are U+2019.
    if (lang === "en" && /\w\u2018\w/.test(v)) wrong.push(`${lang}.${k}: apostrophe as U+2018`);
  }
  assert.deepEqual(wrong, []);
  // A few that carry each mark, so a table that lost them all still fails.
  assert.equal(L.uz.no, "Yo\u2018q");
  assert.equal(L.en.menuFailed, "Couldn\u2019t load the menu");
  assert.equal(L.ru.tesvoPairing, "Подключение через Tesvo\u2026");
  assert.equal(L.en.pairHint, "In the Qarmo panel: Settings \u2192 Apps \u2192 Ovrin \u2192 \u201CAdd kiosk\u201D. Enter the 6-character code.");
  assert.equal(L.ru.pairHint, "В панели Qarmo: Настройки \u2192 Приложения \u2192 Ovrin \u2192 \u00ABДобавить киоск\u00BB. Введите 6-значный код.");
});

test("counted texts", () => {
  const table = [
    ["uz", "items", 3, "3 ta taom"],
    ["ru", "items", 3, "3 поз."],
    ["en", "items", 1, "1 item"],
    ["en", "items", 2, "2 items"],
    ["uz", "upTo", 99, "99 tagacha"],
    ["ru", "upTo", 2, "до 2"],
    ["en", "upTo", 4, "up to 4"],
  ];
  for (const [lang, key, n, want] of table) assert.equal(L[lang][key](n), want, `${lang}.${key}(${n})`);
});

test("a language without a table, or a name of the object prototype, gives Uzbek", () => {
  for (const lang of ["de", "", null, "toString", "__proto__", "constructor"]) {
    assert.equal(textsOf(lang), L.uz, String(lang));
    assert.equal(a11yTextsOf(lang), LA.uz, String(lang));
  }
  assert.equal(textsOf("ru"), L.ru);
});
