// The cart as the guest sees it on the menu screen: the side panel
// (landscape), the bar at the bottom and the sheet it opens (portrait); the
// panel and the sheet list the lines with their steppers. A change redraws
// the menu behind it, so the cards' counts follow; paying leaves for the
// payment screen.
import { cartCount, cartTotal, setQty, unitPrice } from "./cart.js";
import { DECOR, h, labelWithAmount, MINUS } from "./dom.js";
import { go } from "./nav.js";
import { closeModal, openModal, redrawModal } from "./screen.js";
import { money, S, T, TA } from "./state.js";

// The menu as the guest left it, with the cart's change.
function redrawMenu() {
  go("menu", true);
}

function toPay() {
  go("pay");
}

export function cartBar(t) {
  const n = cartCount(S.cart);
  return h("div", { class: "cart-bar", "data-hook": "cart-bar" }, [
    h("div", { class: "info" }, [h("span", { class: "muted", text: n > 0 ? t.items(n) : t.cartEmpty }), h("b", { text: money(cartTotal(S.cart)) })]),
    h("button", {
      class: "btn primary big",
      text: n > 0 ? t.cart + " (" + n + ")" : t.cart,
      disabled: n === 0,
      "data-fk": "cartbar",
      onclick: showCartSheet,
    }),
  ]);
}

// The cart's lines with their steppers, or the empty cart; `redraw` runs
// after a stepper changed a line.
function cartLines(redraw) {
  const t = T();
  const ta = TA();
  if (!S.cart.length) {
    return h("div", { class: "cart-empty" }, [
      h("div", { class: "ico", text: "\u{1F6D2}", ...DECOR }),
      h("b", { text: t.cartEmpty }),
      h("span", { text: t.cartEmptyHint }),
    ]);
  }
  return h(
    "div",
    { class: "cart-lines" },
    S.cart.map(function (line) {
      const modText = line.mods.map((m) => (m.qty > 1 ? m.qty + "\u00D7 " : "") + m.opt.name).join(", ");
      const fk = "cart:" + line.key;
      return h("div", { class: "line" }, [
        h("div", { class: "nm", text: line.item.name }),
        h("div", { class: "sum", "data-hook": "line-sum", text: money(unitPrice(line) * line.qty) }),
        modText && h("div", { class: "mods", text: modText }),
        h("div", { class: "stepper", role: "group", "aria-label": modText ? line.item.name + ": " + modText : line.item.name }, [
          h("button", {
            text: MINUS,
            "aria-label": ta.less,
            "data-fk": fk + ":-",
            onclick: function () {
              setQty(S.cart, line, line.qty - 1);
              redraw();
            },
          }),
          h("span", { text: line.qty }),
          h("button", {
            text: "+",
            "aria-label": ta.more,
            "data-fk": fk + ":+",
            onclick: function () {
              setQty(S.cart, line, line.qty + 1);
              redraw();
            },
          }),
        ]),
      ]);
    })
  );
}

export function cartPanel() {
  const t = T();
  // A region of the main content, not a page-level complementary landmark.
  return h("aside", { class: "cart", role: "region", "aria-labelledby": "cart-title" }, [
    h("h3", { text: t.cart, id: "cart-title", tabindex: "-1", "data-fk": "cart" }),
    cartLines(redrawMenu),
    h("div", { class: "cart-foot" }, [
      h("div", { class: "total" }, [h("span", { text: t.total }), h("span", { text: money(cartTotal(S.cart)) })]),
      h("button", { class: "btn primary big block", text: t.toPay, disabled: !S.cart.length, "data-fk": "topay", onclick: toPay }),
    ]),
  ]);
}

function showCartSheet() {
  let shown = false;
  function drawSheet() {
    if (!S.cart.length) {
      closeModal();
      redrawMenu();
      return;
    }
    const t = T();
    (shown ? redrawModal : openModal)(
      h("div", { class: "sheet" }, [
        h("div", { class: "content" }, [
          h("h2", { text: t.cart }),
          cartLines(function () {
            drawSheet();
            redrawMenu();
          }),
        ]),
        h("div", { class: "foot" }, [
          h("button", { class: "btn ghost", text: t.back, "data-fk": "back", onclick: closeModal }),
          h(
            "button",
            {
              class: "btn primary big",
              "data-fk": "topay",
              onclick: function () {
                closeModal();
                toPay();
              },
            },
            [labelWithAmount(t.toPay, money(cartTotal(S.cart)))]
          ),
        ]),
      ])
    );
    shown = true;
  }
  drawSheet();
}
