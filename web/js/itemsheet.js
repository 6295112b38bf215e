// The item sheet: one item's picture and facts, its option groups, the
// number of portions, and adding the configured item to the cart. The sheet
// is redrawn whole after every choice; the menu behind it is redrawn once
// the item is in the cart.
import { addToCart, MAX_QTY } from "./cart.js";
import { imageOf } from "./catalog.js";
import { DECOR, h, labelWithAmount, MINUS, TICK } from "./dom.js";
import { idText, num, thumb } from "./format.js";
import { go } from "./nav.js";
import { chosen, complete, defaults, extraPrice, gMax, gMin, groupCount, groupsOf, oMax, optionsOf, stepDown, stepUp, tapOption } from "./options.js";
import { closeModal, openModal, redrawModal } from "./screen.js";
import { money, S, T, TA } from "./state.js";

export function openItem(item) {
  const groups = groupsOf(item);
  const sheet = { item: item, groups: groups, sel: defaults(groups), qty: 1, img: imageOf(item), shown: false };
  drawItem(sheet);
}

// `v`: the open sheet: the item, its groups, the selection, the portions,
// and whether it is on screen yet.
function drawItem(v) {
  const redraw = () => drawItem(v);
  const t = T();
  const ta = TA();
  const rows = [];
  for (const g of v.groups) rows.push(...groupRows(v.sel, g, t, ta, redraw));
  const facts = itemFacts(v.item, t);
  (v.shown ? redrawModal : openModal)(
    h("div", { class: "sheet" }, [
      v.img && h("img", { class: "hero", src: thumb(v.img, 960), alt: "" }),
      h("div", { class: "content" }, [
        h("h2", { text: v.item.name }),
        v.item.description && h("div", { class: "desc", text: v.item.description }),
        facts.length > 0 && h("div", { class: "facts" }, facts),
        ...rows,
      ]),
      itemFoot(v, t, ta, redraw),
    ])
  );
  v.shown = true;
}

// A group's heading (required, or how many at most) and one row per option.
function groupRows(sel, g, t, ta, redraw) {
  const min = gMin(g);
  const count = groupCount(sel, g);
  const rows = [
    h("div", { class: "grp-h", role: "heading", "aria-level": "3" }, [
      h("span", { text: g.name }),
      h("small", { class: min > 0 && count < min ? "need" : null, text: min > 0 ? t.required : t.upTo(gMax(g)) }),
    ]),
  ];
  const single = gMax(g) === 1;
  for (const o of optionsOf(g)) rows.push(optionRow(sel, g, o, single, ta, redraw));
  return rows;
}

// The row is one choice with its own stepper beside it, not a button
// holding buttons: the choice's hit area still covers the whole row (see
// .pick).
function optionRow(sel, g, o, single, ta, redraw) {
  const n = chosen(sel, o);
  const fk = "opt:" + idText(o.id);
  return h("div", { class: "opt" + (single ? " radio" : "") + (n > 0 ? " on" : "") }, [
    h(
      "button",
      {
        class: "pick",
        role: single ? "radio" : "checkbox",
        "aria-checked": n > 0 ? "true" : "false",
        "data-fk": fk,
        onclick: function () {
          tapOption(sel, g, o);
          redraw();
        },
      },
      [
        h("span", { class: "box", text: n > 0 ? TICK : "", ...DECOR }),
        h("span", { class: "nm", text: o.name }),
        num(o.price) !== 0 && h("span", { class: "pr", text: "+" + money(o.price) }),
      ]
    ),
    oMax(o) > 1 &&
      n > 0 &&
      h("span", { class: "stepper", role: "group", "aria-label": o.name }, [
        h("button", {
          text: MINUS,
          "aria-label": ta.less,
          "data-fk": fk + ":-",
          onclick: function (e) {
            e.stopPropagation();
            stepDown(sel, o);
            redraw();
          },
        }),
        h("span", { text: n }),
        h("button", {
          text: "+",
          "aria-label": ta.more,
          "data-fk": fk + ":+",
          onclick: function (e) {
            e.stopPropagation();
            if (stepUp(sel, g, o)) redraw();
          },
        }),
      ]),
  ]);
}

// The portion size and energy, each when the menu gives it.
function itemFacts(item, t) {
  const facts = [];
  if (num(item.portionG) !== 0) facts.push(h("span", { text: num(item.portionG) + " " + t.portion }));
  if (num(item.kcal) !== 0) facts.push(h("span", { text: Math.round(num(item.kcal)) + " " + t.kcal }));
  return facts;
}

// The portions stepper, back, and the add button with the price of what is
// chosen (or the request to choose what is required).
function itemFoot(v, t, ta, redraw) {
  const valid = complete(v.sel, v.groups);
  const price = (num(v.item.price) + extraPrice(v.sel, v.groups)) * v.qty;
  return h("div", { class: "foot" }, [
    h("div", { class: "stepper", role: "group", "aria-label": ta.portions }, [
      h("button", {
        text: MINUS,
        "aria-label": ta.less,
        "data-fk": "qty:-",
        onclick: function () {
          if (v.qty > 1) {
            v.qty -= 1;
            redraw();
          }
        },
      }),
      h("span", { text: v.qty }),
      h("button", {
        text: "+",
        "aria-label": ta.more,
        "data-fk": "qty:+",
        onclick: function () {
          if (v.qty < MAX_QTY) {
            v.qty += 1;
            redraw();
          }
        },
      }),
    ]),
    h("button", { class: "btn ghost", text: t.back, "data-fk": "back", onclick: closeModal }),
    h(
      "button",
      {
        class: "btn primary big",
        disabled: !valid,
        "data-fk": "add",
        onclick: function () {
          addToCart(S.cart, v.item, v.sel, v.qty);
          closeModal();
          go("menu", true);
        },
      },
      [valid ? labelWithAmount(t.add, money(price)) : t.chooseRequired]
    ),
  ]);
}
