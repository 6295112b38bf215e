// The page's pure rules without a browser: money and pictures, the menu's
// order, option limits and the cart's lines and totals.
import { test } from "node:test";
import assert from "node:assert/strict";
import { formatMoney, thumbOf, initial, sentences } from "../../web/js/format.js";
import { visibleCats, itemsOf } from "../../web/js/catalog.js";
import { gMax, gMin, oMax, optionsOf, groupsOf, defaults, tapOption, stepUp, stepDown, complete, extraPrice } from "../../web/js/options.js";
import { addToCart, cartCount, cartTotal, unitPrice, setQty, countsByItem } from "../../web/js/cart.js";

test("money: whole units, a space every three digits, any input that is not a number as 0", () => {
  const table = [
    [0, "0"],
    [999, "999"],
    [1000, "1 000"],
    [1234567.5, "1 234 568"],
    [-25000, "-25 000"],
    [-0.4, "0"],
    ["15000", "15 000"],
    ["", "0"],
    [null, "0"],
    [undefined, "0"],
    ["abc", "0"],
    [Infinity, "0"],
    [NaN, "0"],
  ];
  for (const [v, want] of table) assert.equal(formatMoney(v, "UZS"), `${want} UZS`, String(v));
});

test("pictures on the picture host are asked for at a width; other addresses stay as they are", () => {
  const table = [
    ["https://cdn.qarmo.uz/a.png", 480, "https://cdn.qarmo.uz/a.png?w=480"],
    ["https://cdn.qarmo.uz/a.png?x=1&y=%20z", 960, "https://cdn.qarmo.uz/a.png?x=1&y=%20z&w=960"],
    ["https://cdn.qarmo.uz/a.png?w=200", 480, "https://cdn.qarmo.uz/a.png?w=200"],
    ["https://img.example.org/a.png", 480, "https://img.example.org/a.png"],
    ["https://cdn.qarmo.uz.evil.example/a.png", 480, "https://cdn.qarmo.uz.evil.example/a.png"],
    ["/relative/a.png", 480, "/relative/a.png"],
  ];
  for (const [src, w, want] of table) assert.equal(thumbOf(src, w), want, src);
});

test("initials and spoken sentences", () => {
  assert.equal(initial("veggie wrap"), "V");
  assert.equal(initial("  ёлка"), "Ё");
  assert.equal(initial("\u{1F354} burger"), "\u{1F354}");
  assert.equal(initial(""), "?");
  assert.equal(initial("   "), "");
  assert.equal(sentences(["Paid", false, "Number: 17", "Wait…", "Done!"]), "Paid. Number: 17. Wait… Done!");
});

test("categories with items only, in sort order; items available first, then by sort order", () => {
  const menu = {
    categories: [{ id: 2, name: "B", sortOrder: 2 }, { id: 1, name: "A", sortOrder: 1 }, { id: 3, name: "Empty", sortOrder: 0 }, null],
    items: [
      { id: "x", categoryId: 1, sortOrder: 1, available: false },
      { id: "y", categoryId: "1", sortOrder: 3, available: true },
      { id: "z", categoryId: 1, sortOrder: 2, available: true },
      { id: "w", categoryId: 2, available: true },
      { id: "orphan", categoryId: null, available: true },
      null,
    ],
  };
  assert.deepEqual(
    visibleCats(menu).map((c) => c.name),
    ["A", "B"]
  );
  assert.deepEqual(
    itemsOf(menu, "1").map((i) => i.id),
    ["z", "y", "x"]
  );
  assert.deepEqual(visibleCats(null), []);
});

test("option limits: group maximum, group minimum, option maximum", () => {
  const table = [
    // group, gMax, gMin
    [{}, 99, 0],
    [{ maxQuantity: 1 }, 1, 0],
    [{ maxQuantity: 0, minQuantity: 2 }, 99, 2],
    [{ required: true }, 99, 1],
    [{ required: true, minQuantity: 3, maxQuantity: "x" }, 99, 3],
    [{ required: "yes", minQuantity: -1 }, 99, 0],
  ];
  for (const [g, max, min] of table) {
    assert.equal(gMax(g), max, JSON.stringify(g));
    assert.equal(gMin(g), min, JSON.stringify(g));
  }
  assert.equal(oMax({}), 1);
  assert.equal(oMax({ maxQuantity: 3 }), 3);
  assert.deepEqual(
    optionsOf({ options: [null, 3, "x", [], { id: 1 }] }).map((o) => o.id),
    [1]
  );
  assert.equal(groupsOf({ hasModifiers: false, modifierGroups: [{ options: [{ id: 1 }] }] }).length, 0);
  assert.equal(groupsOf({ hasModifiers: true, modifierGroups: [null, { options: [null] }, { options: [{ id: 1 }] }] }).length, 1);
});

test("choosing options: a group of one swaps, others add up to the group maximum, a stepper stays within both limits", () => {
  const size = { maxQuantity: 1, required: true, options: [{ id: "s" }, { id: "l", price: 3000 }] };
  const extras = { maxQuantity: 3, options: [{ id: "a", price: 500, maxQuantity: 2 }, { id: "b", price: 100 }, { id: "c" }] };
  const groups = [size, extras];
  const sel = defaults([
    {
      options: [
        { id: "a", defaultQuantity: 1 },
        { id: "b", defaultQuantity: 0 },
      ],
    },
  ]);
  assert.deepEqual([...sel], [["a", 1]]);
  assert.equal(complete(sel, groups), false);

  tapOption(sel, size, size.options[0]);
  tapOption(sel, size, size.options[1]);
  assert.equal(sel.has("s"), false);
  assert.equal(sel.get("l"), 1);
  assert.equal(complete(sel, groups), true);

  assert.equal(stepUp(sel, extras, extras.options[0]), true);
  assert.equal(stepUp(sel, extras, extras.options[0]), false, "option maximum 2");
  tapOption(sel, extras, extras.options[1]);
  tapOption(sel, extras, extras.options[2]);
  assert.equal(sel.has("c"), false, "the group is full at 3");
  assert.equal(extraPrice(sel, groups), 3000 + 2 * 500 + 100);

  tapOption(sel, extras, extras.options[1]);
  assert.equal(sel.has("b"), false, "a chosen option of at most one is unchosen");
  tapOption(sel, extras, extras.options[0]);
  assert.equal(sel.get("a"), 2, "a tap does not unchoose an option with a stepper");
  stepDown(sel, extras.options[0]);
  stepDown(sel, extras.options[0]);
  assert.equal(sel.has("a"), false);
});

test("cart lines: equal configurations merge up to 99, others add a line; totals count options", () => {
  const extras = {
    id: "g",
    options: [
      { id: "a", price: 500 },
      { id: "b", price: "100" },
    ],
  };
  const burger = { id: 7, price: 25000, modifierGroups: [extras, null] };
  const cart = [];
  addToCart(
    cart,
    burger,
    new Map([
      ["a", 1],
      ["b", 2],
    ]),
    2
  );
  addToCart(
    cart,
    burger,
    new Map([
      ["b", 2],
      ["a", 1],
    ]),
    3
  );
  addToCart(cart, burger, new Map(), 1);
  assert.equal(cart.length, 2);
  assert.equal(cart[0].qty, 5);
  assert.deepEqual(
    cart[0].mods.map((m) => [m.opt.id, m.groupId, m.qty]),
    [
      ["a", "g", 1],
      ["b", "g", 2],
    ]
  );
  assert.notEqual(cart[0].key, cart[1].key);
  assert.equal(unitPrice(cart[0]), 25700);
  assert.equal(cartCount(cart), 6);
  assert.equal(cartTotal(cart), 5 * 25700 + 25000);
  assert.deepEqual([...countsByItem(cart)], [["7", 6]]);

  addToCart(cart, burger, new Map(), 120);
  assert.equal(cart[1].qty, 99);
  setQty(cart, cart[0], 150);
  assert.equal(cart[0].qty, 99);
  setQty(cart, cart[0], 0);
  assert.equal(cart.length, 1);
  assert.equal(cart[0].mods.length, 0);
  setQty(cart, { qty: 1 }, 0); // a line no longer in the cart
  assert.equal(cart.length, 1);
});
