// The welcome screen, the choice of where to eat, the staff menu behind the
// hidden corner, and the idle rule that ends a forgotten visit.
import { api } from "./api.js";
import { DECOR, h, TICK, TOP } from "./dom.js";
import { initial, thumb } from "./format.js";
import { go } from "./nav.js";
import { closeModal, confirmBox, langChips, mount, openModal, toast } from "./screen.js";
import { loadMenu } from "./session.js";
import { dropPayment, S, setScreen, T } from "./state.js";
import { hasPrinter, printTestTicket } from "./ticket.js";
import { IDLE_ASK_MS, IDLE_LEAVE_MS, STAFF_TAPS_WITHIN_MS } from "./timing.js";

const STAFF_TAPS = 5;

// Times on the page's monotonic clock (`performance.now`), never the wall
// clock: a clock set forward or back (time sync, a flat clock battery)
// must neither end a visit at once nor keep a forgotten cart on screen, nor
// join corner taps minutes apart.
let staffTaps = 0;
let staffDeadline = -Infinity;
let lastTouch = performance.now();
let idleAsked = false;

export function showWelcome() {
  setScreen("welcome");
  S.cart = [];
  S.order = null;
  dropPayment();
  closeModal();
  const t = T();
  const org = S.org;
  const local = S.local || {};
  const name = (org && org.name) || local.orgName || "Ovrin";
  let logo = "";
  if (org) logo = org.logoUrl || (org.brand && org.brand.logoUrl) || "";
  const logoEl = logo ? h("img", { class: "logo", src: thumb(logo, 480), alt: "" }) : h("div", { class: "logo fallback", text: initial(name), ...DECOR });
  mount(
    h("div", { class: "screen welcome", onclick: showService }, [
      // Hidden on purpose: staff find it by knowing where it is; it takes no
      // keyboard focus and assistive technology does not show it to guests.
      h("div", { class: "staff-corner", "data-hook": "staff", onclick: staffTap, ...DECOR }),
      h("div", { class: "brand" }, [logoEl, h("h1", { text: name })]),
      h("div", { class: "cta" }, [
        h("h2", { text: t.welcome }),
        // The whole screen takes the touch; for the keyboard and assistive
        // technology the invitation is the button that starts the order.
        h("div", {
          class: "btn primary big pulse",
          text: "\u{1F446}  " + t.tap,
          role: "button",
          tabindex: "0",
          "aria-label": t.tap,
          onkeydown: function (e) {
            if ((e.key === "Enter" || e.key === " ") && !e.repeat) {
              e.preventDefault();
              showService();
            }
          },
        }),
      ]),
      langChips(showWelcome),
    ])
  );
}

function staffTap(e) {
  e.stopPropagation();
  const now = performance.now();
  if (now > staffDeadline) {
    staffTaps = 0;
    staffDeadline = now + STAFF_TAPS_WITHIN_MS;
  }
  staffTaps += 1;
  if (staffTaps >= STAFF_TAPS) {
    staffTaps = 0;
    showStaff();
  }
}

function showService() {
  setScreen("service");
  const t = T();
  function choose(kind) {
    return function () {
      S.service = kind;
      go("menu");
    };
  }
  mount(
    h("div", { class: "screen service" }, [
      h("h2", { text: t.where, ...TOP }),
      h("div", { class: "svc-row" }, [
        h("button", { class: "svc", "data-hook": "dine-in", onclick: choose("DINE_IN") }, [
          h("div", { class: "ico", text: "\u{1F37D}\uFE0F", ...DECOR }),
          h("b", { text: t.dineIn }),
          h("small", { text: t.dineInSub }),
        ]),
        h("button", { class: "svc", "data-hook": "takeaway", onclick: choose("TAKEAWAY") }, [
          h("div", { class: "ico", text: "\u{1F6CD}\uFE0F", ...DECOR }),
          h("b", { text: t.takeaway }),
          h("small", { text: t.takeawaySub }),
        ]),
      ]),
      h("button", { class: "btn ghost", text: t.back, onclick: showWelcome }),
    ])
  );
}

function showStaff() {
  const st = S.local || {};
  const t = T();
  function row(label, value) {
    const v = value === undefined || value === null || value === "" ? "\u2014" : String(value);
    return [h("dt", { text: label }), h("dd", { text: v })];
  }
  const rows = [].concat(
    row(t.restaurant, st.orgName),
    row(t.branch, st.branchName),
    row(t.device, st.deviceName),
    row(t.via, st.tesvo ? t.viaTesvo : t.viaCode),
    row(t.version, st.version)
  );
  const buttons = [
    h("button", {
      class: "btn ghost",
      text: t.reloadMenu,
      onclick: function () {
        closeModal();
        S.menu = null;
        loadMenu().then(function () {
          toast(S.menuErr ? S.menuErr : TICK);
        });
      },
    }),
    !st.tesvo &&
      h("button", {
        class: "btn ghost",
        text: t.unpair,
        onclick: function () {
          confirmBox(t.unpairAsk, function () {
            api("POST", "/local/unpair").then(
              function (reply) {
                S.local = reply;
                S.org = null;
                S.menu = null;
                go("pair");
              },
              function (e) {
                toast(e.message);
              }
            );
          });
        },
      }),
    hasPrinter() &&
      h("button", {
        class: "btn ghost",
        text: t.printTest,
        onclick: function () {
          closeModal();
          printTestTicket().then(toast);
        },
      }),
    h("button", {
      class: "btn ghost",
      text: t.reload,
      onclick: function () {
        window.location.reload();
      },
    }),
    window.__OVRIN_WINDOWS__ === true &&
      !st.tesvo &&
      h("button", {
        class: "btn ghost",
        text: t.exit,
        onclick: function () {
          api("POST", "/local/exit").catch(function () {});
        },
      }),
    h("button", { class: "btn primary", text: t.close, onclick: closeModal }),
  ];
  openModal(
    h("div", { class: "sheet staff" }, [
      h("div", { class: "content" }, [h("h2", { text: t.staff }), h("dl", null, rows)]),
      h("div", { class: "foot", style: "flex-wrap:wrap" }, buttons),
    ])
  );
}

export function touched() {
  lastTouch = performance.now();
}

// Asks a guest who stopped touching the menu or the service choice whether
// they are still there, and starts over when nobody answers.
export function idleTick() {
  if (S.screen !== "menu" && S.screen !== "service") return;
  const idle = performance.now() - lastTouch;
  if (idle > IDLE_ASK_MS && !idleAsked) {
    idleAsked = true;
    const t = T();
    openModal(
      h("div", { class: "sheet" }, [
        h("div", { class: "content" }, [h("h2", { text: t.stillHere })]),
        h("div", { class: "foot" }, [
          h("button", {
            class: "btn ghost",
            text: t.startOver,
            onclick: function () {
              idleAsked = false;
              showWelcome();
            },
          }),
          h("button", {
            class: "btn primary big",
            text: t.continue,
            onclick: function () {
              idleAsked = false;
              closeModal();
            },
          }),
        ]),
      ])
    );
  }
  if (idle > IDLE_LEAVE_MS && idleAsked) {
    idleAsked = false;
    showWelcome();
  }
}
