// The menu screen: the top bar, the category rail, the item list with its
// cards, and the cart beside them (its view is cartview.js). A redraw for
// the same menu brings the screen on hand up to date instead of building
// every card again.
import { countsByItem } from "./cart.js";
import { cartBar, cartPanel } from "./cartview.js";
import { imageOf, itemsOf, visibleCats } from "./catalog.js";
import { appEl, calm, DECOR, h, morph, scrollIntoBox, TOP } from "./dom.js";
import { idText, initial, thumb } from "./format.js";
import { openItem } from "./itemsheet.js";
import { go } from "./nav.js";
import { confirmBox, mount, patchScreen } from "./screen.js";
import { loadMenu } from "./session.js";
import { money, S, setScreen, T, TA } from "./state.js";

// A guest's way into the menu; with `keepScroll`, back to the menu as the
// guest left it (after a sheet, the timed refresh or a failed order).
export function showMenu(keepScroll) {
  setScreen("menu");
  if (keepScroll) {
    renderMenu(true);
    return;
  }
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

function renderMenu(keepScroll) {
  const t = T();
  const cats = visibleCats(S.menu);
  if (S.menuErr && S.menu === null) {
    mount(menuFailed(t));
    return;
  }
  if (!cats.length) {
    mount(
      h("div", { class: "screen center" }, [h("h2", { text: t.menuEmpty, ...TOP }), h("button", { class: "btn ghost", text: t.back, onclick: toWelcome })])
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

  const old = keepScroll ? measureOld() : null;
  const cards = [];
  const list = itemList(cats, old, cards);
  const rail = categoryRail(cats, list);
  const screen = h("div", { class: keepScroll ? "screen menu still" : "screen menu" }, [menuHeading(), topbarOf(t), rail, list, cartPanel(), cartBar(t)]);
  mount(screen);
  onScreen = { screen: screen, list: list, rail: rail, menu: S.menu, texts: t, cards: cards };
  placeScroll(list, rail, old, keepScroll);
  list.addEventListener("scroll", () => followScroll(list), { passive: true });
}

function toWelcome() {
  go("welcome");
}

function menuFailed(t) {
  return h("div", { class: "screen center" }, [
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
    h("button", { class: "btn ghost", text: t.back, onclick: toWelcome }),
  ]);
}

// What a redraw keeps of the menu on screen, all read from layout before
// anything is built: the scroll of the list and the rail, each section's
// height (sections keep it, so that the browser may skip laying out those
// out of view (see .sized) without moving anything), and the card pictures
// by address. Null when no menu is on screen.
function measureOld() {
  const oldList = appEl.querySelector(".items");
  const oldRail = appEl.querySelector(".cats");
  if (!oldList && !oldRail) return null;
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
  return {
    offset: oldList ? oldList.scrollTop : 0,
    heights: heights,
    pictures: pictures,
    railLeft: oldRail ? oldRail.scrollLeft : 0,
    railTop: oldRail ? oldRail.scrollTop : 0,
  };
}

// One section per category, each a heading and a grid of cards; every card
// built goes into `cards` with the count it shows.
function itemList(cats, old, cards) {
  const counts = countsByItem(S.cart);
  return h(
    "div",
    { class: "items", "data-hook": "items" },
    cats.map(function (c) {
      const items = itemsOf(S.menu, c.id);
      const known = old ? old.heights.get(idText(c.id) + "#" + items.length) : undefined;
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
              const el = itemCard(it, q, old ? old.pictures : null);
              cards.push({ item: it, q: q, el: el });
              return el;
            })
          ),
        ]
      );
    })
  );
}

// The category rail: a tap marks the category and scrolls its section to
// the top of `list`.
function categoryRail(cats, list) {
  return h(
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
}

// The new screen's scroll: where the old one was, else the chosen category.
function placeScroll(list, rail, old, keepScroll) {
  rail.scrollLeft = old ? old.railLeft : 0;
  rail.scrollTop = old ? old.railTop : 0;
  const offset = old ? old.offset : 0;
  if (offset) {
    list.scrollTo({ top: offset, behavior: "instant" });
  } else {
    toChosenCategory(list);
    if (!keepScroll) {
      const on = rail.querySelector(".cat.on");
      if (on) scrollIntoBox(rail, on);
    }
  }
}

// The category whose section is at the top of the list is the chosen one.
function followScroll(list) {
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

// Brings the cards whose count changed and the parts around the list up to date;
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
  // A card whose count changed takes only the count: its picture stays, and
  // the new card's own picture, never in the document, is never fetched.
  for (const c of v.cards) {
    const q = counts.get(idText(c.item.id)) || 0;
    if (q === c.q) continue;
    morph(c.el, itemCard(c.item, q, null));
    c.q = q;
  }
  for (const b of v.rail.children) {
    const on = b.getAttribute("data-id") === S.cat;
    if (b.classList.contains("on") !== on) b.classList.toggle("on", on);
    setAttr(b, "aria-current", on ? "true" : null);
  }
  // The parts around the list take what changed only: what a change leaves
  // as it was is not painted again.
  const kids = v.screen.children;
  morph(kids[0], menuHeading());
  morph(kids[1], topbarOf(t));
  morph(v.screen.querySelector(":scope > aside.cart"), cartPanel());
  morph(v.screen.querySelector(":scope > .cart-bar"), cartBar(t));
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

function askStartOver() {
  if (!S.cart.length) toWelcome();
  else confirmBox(T().startOverAsk, toWelcome);
}
