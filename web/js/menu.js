// The menu screen with its category rail and item list, the item sheet, and
// the cart as a side panel (landscape) or a sheet (portrait).
import { addToCart, cartCount, cartTotal, countsByItem, MAX_QTY, setQty, unitPrice } from "./cart.js";
import { imageOf, itemsOf, visibleCats } from "./catalog.js";
import { appEl, calm, DECOR, h, MINUS, scrollIntoBox, TICK, TOP } from "./dom.js";
import { idText, initial, num, thumb } from "./format.js";
import { chosen, complete, defaults, extraPrice, gMax, gMin, groupCount, groupsOf, oMax, optionsOf, stepDown, stepUp, tapOption } from "./options.js";
import { placeOrder } from "./payment.js";
import { closeModal, confirmBox, mount, openModal, patchScreen, redrawModal } from "./screen.js";
import { loadMenu } from "./session.js";
import { money, S, setScreen, T, TA } from "./state.js";
import { showWelcome } from "./welcome.js";

// "label · amount" as one run of text: a narrow button may move the amount
// to the next line but never splits it.
function labelWithAmount(label, v) {
  return h("span", null, [label + " \u00B7 ", h("span", { class: "amt", text: money(v) })]);
}

export function showMenu() {
  setScreen("menu");
  if (S.menu === null) {
    mount(
      h("div", { class: "screen center" }, [
        h("h1", { class: "visually-hidden", text: TA().menu }),
        h("div", { class: "spin" }),
        h("div", { text: T().menuLoading }),
      ])
    );
    loadMenu().then(function () {
      if (S.screen === "menu") renderMenu();
    });
    return;
  }
  renderMenu();
}

function markCat(id) {
  const rail = appEl.querySelector(".cats");
  if (!rail) return;
  for (const b of rail.children) {
    const on = b.getAttribute("data-id") === id;
    b.classList.toggle("on", on);
    if (on) b.setAttribute("aria-current", "true");
    else b.removeAttribute("aria-current");
    if (on) scrollIntoBox(rail, b);
  }
}

// The menu screen last mounted, with the menu and texts it was built from
// and each card with the count it shows.
let onScreen = null;

export function renderMenu(keepScroll) {
  const t = T();
  const cats = visibleCats(S.menu);
  if (S.menuErr && S.menu === null) {
    mount(
      h("div", { class: "screen center" }, [
        h("div", { class: "fail", text: "!", ...DECOR }),
        h("h2", { text: t.menuFailed, ...TOP }),
        h("div", { class: "muted", text: S.menuErr }),
        h("button", {
          class: "btn primary",
          text: t.retry,
          onclick: function () {
            S.menu = null;
            showMenu();
          },
        }),
        h("button", { class: "btn ghost", text: t.back, onclick: showWelcome }),
      ])
    );
    return;
  }
  if (!cats.length) {
    mount(
      h("div", { class: "screen center" }, [h("h2", { text: t.menuEmpty, ...TOP }), h("button", { class: "btn ghost", text: t.back, onclick: showWelcome })])
    );
    return;
  }

  // A redraw of the menu on screen for the same menu and language changes
  // only what the cart shows: rebuilding 500 cards for one "+" costs far
  // more than a frame in WebKit.
  const same = onScreen !== null && onScreen.menu === S.menu && onScreen.texts === t;
  if (same && keepScroll && appEl.firstElementChild === onScreen.screen) {
    updateMenu(onScreen);
    return;
  }
  // A guest coming back to the same menu gets the last menu screen brought
  // up to date, not a new one: WebKit frees a dropped screen's elements only
  // when its script heap is next collected, which this page's little script
  // seldom causes, so every new menu screen (a few KB a card) stayed in the
  // kiosk's memory long after its guest had gone.
  if (same && !keepScroll && appEl.firstElementChild !== onScreen.screen) {
    reuseMenu(onScreen);
    return;
  }

  const oldList = keepScroll ? appEl.querySelector(".items") : null;
  const oldRail = keepScroll ? appEl.querySelector(".cats") : null;
  const offset = oldList ? oldList.scrollTop : 0;
  // Sections keep the height they had on screen, so that the browser may
  // skip laying out those out of view (see .sized) without moving anything.
  const heights = new Map();
  const pictures = new Map();
  if (oldList) {
    for (const img of oldList.querySelectorAll(".ph img")) {
      const src = img.getAttribute("src");
      if (!pictures.has(src)) pictures.set(src, []);
      pictures.get(src).push(img);
    }
    for (const sec of oldList.children) {
      heights.set(sec.getAttribute("data-cat") + "#" + sec.getAttribute("data-n"), sec.getBoundingClientRect().height);
    }
  }
  const railLeft = oldRail ? oldRail.scrollLeft : 0;
  const railTop = oldRail ? oldRail.scrollTop : 0;

  const counts = countsByItem(S.cart);
  const cards = [];

  const list = h(
    "div",
    { class: "items", "data-hook": "items" },
    cats.map(function (c) {
      const items = itemsOf(S.menu, c.id);
      const known = heights.get(idText(c.id) + "#" + items.length);
      return h(
        "section",
        {
          "data-cat": idText(c.id),
          "data-n": items.length,
          class: known ? "sized" : null,
          style: known ? "--h:" + known + "px" : null,
        },
        [
          h("div", { class: "sec-h", text: c.name, role: "heading", "aria-level": "2" }),
          h(
            "div",
            { class: "grid" },
            items.map(function (it) {
              const q = counts.get(idText(it.id)) || 0;
              const el = itemCard(it, q, pictures);
              cards.push({ item: it, q: q, el: el });
              return el;
            })
          ),
        ]
      );
    })
  );

  const rail = h(
    "div",
    { class: "cats" },
    cats.map(function (c) {
      const id = idText(c.id);
      return h("button", {
        class: id === S.cat ? "cat on" : "cat",
        text: c.name,
        "data-id": id,
        "data-fk": "cat:" + id,
        "aria-current": id === S.cat ? "true" : null,
        onclick: function () {
          S.cat = id;
          markCat(id);
          const sec = sectionOf(list, id);
          if (sec) list.scrollTo({ top: sec.offsetTop, behavior: calm() ? "instant" : "smooth" });
        },
      });
    })
  );

  const screen = h("div", { class: keepScroll ? "screen menu still" : "screen menu" }, [menuHeading(), topbarOf(t), rail, list, cartPanel(), cartBar(t)]);
  mount(screen);
  onScreen = { screen: screen, list: list, rail: rail, menu: S.menu, texts: t, cards: cards };

  rail.scrollLeft = railLeft;
  rail.scrollTop = railTop;
  if (offset) {
    list.scrollTo({ top: offset, behavior: "instant" });
  } else {
    toChosenCategory(list);
    if (!keepScroll) {
      const on = rail.querySelector(".cat.on");
      if (on) scrollIntoBox(rail, on);
    }
  }

  list.addEventListener(
    "scroll",
    function () {
      const line = list.scrollTop + 40;
      const secs = list.children;
      let cur = secs.length ? secs[0].getAttribute("data-cat") : null;
      for (const sec of secs) {
        if (sec.offsetTop <= line) cur = sec.getAttribute("data-cat");
      }
      if (cur !== null && cur !== S.cat) {
        S.cat = cur;
        markCat(cur);
      }
    },
    { passive: true }
  );
}

function menuHeading() {
  return h("h1", { class: "visually-hidden", text: TA().menu });
}

function topbarOf(t) {
  return h("div", { class: "topbar" }, [
    h("button", { class: "btn ghost", text: "\u2190 " + t.startOver, "aria-label": t.startOver, "data-fk": "startover", onclick: askStartOver }),
    h("div", { class: "org", text: (S.org && S.org.name) || "" }),
    h("div", {
      class: "svc-tag",
      "data-hook": "service",
      text: S.service === "TAKEAWAY" ? "\u{1F6CD}\uFE0F " + t.takeaway : "\u{1F37D}\uFE0F " + t.dineIn,
    }),
  ]);
}

function cartBar(t) {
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

// The menu on screen brought to what a full redraw would build: the rail and
// the list stay where they are (with their scroll), a card is built anew
// only when its count changed, and the parts around them are rebuilt.
function updateMenu(v) {
  // Everything read from layout is read before anything is written, so
  // that the redraw never waits for a layout of its own changes.
  const top = v.list.scrollTop;
  const heights = Array.from(v.list.children, (sec) => sec.getBoundingClientRect().height);
  patchScreen(function () {
    bringUpToDate(v, heights);
    v.screen.className = "screen menu still";
  });
  if (!top) toChosenCategory(v.list);
}

// The kept menu screen, off screen, shown again as a new screen: what a
// full redraw would build, scrolled as a full redraw scrolls. Its sections
// keep the heights an earlier redraw gave them: taking them off and putting
// them back at each guest's first "+" cost WebKit about 2.5 KB a card, kept
// until its memory ran short.
function reuseMenu(v) {
  bringUpToDate(v, null);
  v.screen.className = "screen menu";
  mount(v.screen);
  v.rail.scrollLeft = 0;
  v.rail.scrollTop = 0;
  v.list.scrollTo({ top: 0, behavior: "instant" });
  toChosenCategory(v.list);
  const on = v.rail.querySelector(".cat.on");
  if (on) scrollIntoBox(v.rail, on);
}

// Rebuilds the cards whose count changed and the parts around the list;
// `heights`: each section's height on screen, kept so that nothing moves
// (null: the sections stay as they are).
function bringUpToDate(v, heights) {
  const t = v.texts;
  const counts = countsByItem(S.cart);
  if (heights) {
    Array.from(v.list.children).forEach(function (sec, i) {
      setAttr(sec, "class", heights[i] ? "sized" : null);
      setAttr(sec, "style", heights[i] ? "--h:" + heights[i] + "px" : null);
    });
  }
  for (const c of v.cards) {
    const q = counts.get(idText(c.item.id)) || 0;
    if (q === c.q) continue;
    const img = c.el.querySelector(".ph img");
    const fresh = itemCard(c.item, q, img ? new Map([[img.getAttribute("src"), [img]]]) : null);
    c.el.replaceWith(fresh);
    c.el = fresh;
    c.q = q;
  }
  for (const b of v.rail.children) {
    const on = b.getAttribute("data-id") === S.cat;
    if (b.classList.contains("on") !== on) b.classList.toggle("on", on);
    setAttr(b, "aria-current", on ? "true" : null);
  }
  const kids = v.screen.children;
  kids[0].replaceWith(menuHeading());
  kids[1].replaceWith(topbarOf(t));
  v.screen.querySelector(":scope > aside.cart").replaceWith(cartPanel());
  v.screen.querySelector(":scope > .cart-bar").replaceWith(cartBar(t));
}

// Writes only a change, so that an unchanged element is not restyled.
function setAttr(el, name, value) {
  if (el.getAttribute(name) === value) return;
  if (value === null) el.removeAttribute(name);
  else el.setAttribute(name, value);
}

// Puts the chosen category's section at the top of the list, at once.
function toChosenCategory(list) {
  const sec = S.cat !== null ? sectionOf(list, S.cat) : null;
  if (sec) list.scrollTo({ top: sec.offsetTop, behavior: "instant" });
}

function sectionOf(list, id) {
  for (const sec of list.children) {
    if (sec.getAttribute("data-cat") === id) return sec;
  }
  return null;
}

// A card picture: one of the same address from the screen being replaced
// when there is one (the image needs no new request, decode or lazy-load
// set-up), else a new one. "loading" is set before "src", so pictures out
// of view are not fetched.
function cardPicture(src, pictures) {
  const spare = pictures && pictures.get(src);
  if (spare && spare.length) return spare.pop();
  return h("img", { loading: "lazy", alt: "", src: src });
}

function itemCard(item, q, pictures) {
  const avail = item.available === true;
  const img = imageOf(item);
  const t = T();
  return h(
    "button",
    {
      class: avail ? "card" : "card off",
      "aria-disabled": avail ? null : "true",
      "data-fk": "card:" + idText(item.id),
      onclick: function () {
        if (avail) openItem(item);
      },
    },
    [
      img ? h("div", { class: "ph" }, [cardPicture(thumb(img, 480), pictures)]) : h("div", { class: "ph", text: initial(item.name), ...DECOR }),
      !avail && h("span", { class: "badge", text: t.outOfStock }),
      // The bare count in the corner is said in words after the name.
      q > 0 && h("span", { class: "qty", text: q, ...DECOR }),
      h("div", { class: "body" }, [h("div", { class: "nm", "data-hook": "item-name", text: item.name }), h("div", { class: "pr", text: money(item.price) })]),
      q > 0 && h("span", { class: "visually-hidden", text: TA().inCart + ": " + q }),
    ]
  );
}

function openItem(item) {
  const groups = groupsOf(item);
  const sel = defaults(groups);
  let qty = 1;
  let shown = false;
  const img = imageOf(item);

  function draw() {
    const t = T();
    const ta = TA();
    const valid = complete(sel, groups);
    const rows = [];
    for (const g of groups) {
      const min = gMin(g);
      const count = groupCount(sel, g);
      rows.push(
        h("div", { class: "grp-h", role: "heading", "aria-level": "3" }, [
          h("span", { text: g.name }),
          h("small", { class: min > 0 && count < min ? "need" : null, text: min > 0 ? t.required : t.upTo(gMax(g)) }),
        ])
      );
      const single = gMax(g) === 1;
      for (const o of optionsOf(g)) {
        const n = chosen(sel, o);
        const multi = oMax(o) > 1;
        const fk = "opt:" + idText(o.id);
        // The row is one choice with its own stepper beside it, not a
        // button holding buttons: the choice's hit area still covers the
        // whole row (see .pick).
        rows.push(
          h("div", { class: "opt" + (single ? " radio" : "") + (n > 0 ? " on" : "") }, [
            h(
              "button",
              {
                class: "pick",
                role: single ? "radio" : "checkbox",
                "aria-checked": n > 0 ? "true" : "false",
                "data-fk": fk,
                onclick: function () {
                  tapOption(sel, g, o);
                  draw();
                },
              },
              [
                h("span", { class: "box", text: n > 0 ? TICK : "", ...DECOR }),
                h("span", { class: "nm", text: o.name }),
                num(o.price) !== 0 && h("span", { class: "pr", text: "+" + money(o.price) }),
              ]
            ),
            multi &&
              n > 0 &&
              h("span", { class: "stepper", role: "group", "aria-label": o.name }, [
                h("button", {
                  text: MINUS,
                  "aria-label": ta.less,
                  "data-fk": fk + ":-",
                  onclick: function (e) {
                    e.stopPropagation();
                    stepDown(sel, o);
                    draw();
                  },
                }),
                h("span", { text: n }),
                h("button", {
                  text: "+",
                  "aria-label": ta.more,
                  "data-fk": fk + ":+",
                  onclick: function (e) {
                    e.stopPropagation();
                    if (stepUp(sel, g, o)) draw();
                  },
                }),
              ]),
          ])
        );
      }
    }
    const price = (num(item.price) + extraPrice(sel, groups)) * qty;
    const facts = [];
    if (num(item.portionG) !== 0) facts.push(h("span", { text: num(item.portionG) + " " + t.portion }));
    if (num(item.kcal) !== 0) facts.push(h("span", { text: Math.round(num(item.kcal)) + " " + t.kcal }));
    (shown ? redrawModal : openModal)(
      h("div", { class: "sheet" }, [
        img && h("img", { class: "hero", src: thumb(img, 960), alt: "" }),
        h("div", { class: "content" }, [
          h("h2", { text: item.name }),
          item.description && h("div", { class: "desc", text: item.description }),
          facts.length > 0 && h("div", { class: "facts" }, facts),
          ...rows,
        ]),
        h("div", { class: "foot" }, [
          h("div", { class: "stepper", role: "group", "aria-label": ta.portions }, [
            h("button", {
              text: MINUS,
              "aria-label": ta.less,
              "data-fk": "qty:-",
              onclick: function () {
                if (qty > 1) {
                  qty -= 1;
                  draw();
                }
              },
            }),
            h("span", { text: qty }),
            h("button", {
              text: "+",
              "aria-label": ta.more,
              "data-fk": "qty:+",
              onclick: function () {
                if (qty < MAX_QTY) {
                  qty += 1;
                  draw();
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
                addToCart(S.cart, item, sel, qty);
                closeModal();
                renderMenu(true);
              },
            },
            [valid ? labelWithAmount(t.add, price) : t.chooseRequired]
          ),
        ]),
      ])
    );
    shown = true;
  }

  draw();
}

function askStartOver() {
  if (!S.cart.length) showWelcome();
  else confirmBox(T().startOverAsk, showWelcome);
}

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

function cartPanel() {
  const t = T();
  // A region of the main content, not a page-level complementary landmark.
  return h("aside", { class: "cart", role: "region", "aria-labelledby": "cart-title" }, [
    h("h3", { text: t.cart, id: "cart-title", tabindex: "-1", "data-fk": "cart" }),
    cartLines(function () {
      renderMenu(true);
    }),
    h("div", { class: "cart-foot" }, [
      h("div", { class: "total" }, [h("span", { text: t.total }), h("span", { text: money(cartTotal(S.cart)) })]),
      h("button", { class: "btn primary big block", text: t.toPay, disabled: !S.cart.length, "data-fk": "topay", onclick: placeOrder }),
    ]),
  ]);
}

function showCartSheet() {
  let shown = false;
  function drawSheet() {
    if (!S.cart.length) {
      closeModal();
      renderMenu(true);
      return;
    }
    const t = T();
    (shown ? redrawModal : openModal)(
      h("div", { class: "sheet" }, [
        h("div", { class: "content" }, [
          h("h2", { text: t.cart }),
          cartLines(function () {
            drawSheet();
            renderMenu(true);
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
                placeOrder();
              },
            },
            [labelWithAmount(t.toPay, cartTotal(S.cart))]
          ),
        ]),
      ])
    );
    shown = true;
  }
  drawSheet();
}
