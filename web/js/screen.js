// Putting screens and sheets in front of the guest: the screen in #app, the
// one sheet in #modal, the notice and the spoken status. Owns what is in
// front (the view counter) and the focus that moves with it.
import { appEl, focusables, focusHeading, focusKey, h, headingOf, modalEl, morph, refocus, sayEl, toastEl, tryFocus } from "./dom.js";
import { S, T, setLang } from "./state.js";
import { TOAST_MS } from "./timing.js";

// What is in front of the guest: changes when another screen is shown or a
// sheet opens or closes, not when the one in front is redrawn.
let view = 0;
let mountedScreen = null;
// The view that the first tap of the current run of quick taps landed on.
let tapView = 0;
let toastTimer = null;
// What had the focus when the modal layer opened; it gets it back on close.
let modalOpener = null;
let modalOpenerKey = null;

export function mount(node) {
  const fresh = S.screen !== mountedScreen;
  if (fresh) {
    mountedScreen = S.screen;
    view += 1;
  }
  const active = document.activeElement;
  const onBody = !active || active === document.body;
  const inApp = !onBody && appEl.contains(active);
  const key = inApp ? focusKey() : null;
  const oldText = inApp && active === headingOf(appEl) ? appEl.textContent : null;
  const leaving = appEl.firstElementChild;
  appEl.replaceChildren(node);
  if (leaving && leaving !== node) letGoOfPictures(leaving);
  // An open sheet keeps the focus; a redraw of the same screen takes it only
  // when the focused element went with the old tree.
  if (!modalEl.hidden || !(inApp || (onBody && fresh))) return;
  if (!fresh && key && refocus(appEl, key)) return;
  // A redraw that changes nothing (the box pairing view while it polls) is
  // not read out again.
  if (!fresh && oldText !== null && appEl.textContent === oldText) return;
  focusHeading(appEl);
}

// A picture whose address serves one showing only (the payment's QR: a new
// address per payment, marked data-once) loses its source when its screen
// goes. WebKit keeps the memory of every such picture a removed element
// showed, so each QR shown would stay in the kiosk's memory for good
// (500 of them: +66 MB, kept; with their sources let go: none).
function letGoOfPictures(screen) {
  for (const img of screen.querySelectorAll("img[data-once]")) img.removeAttribute("src");
}

// Changes the screen in front in place, for a redraw that keeps most of
// it: the focus then goes as after mount's redraw of the same screen.
export function patchScreen(change) {
  const active = document.activeElement;
  const inApp = !!active && active !== document.body && appEl.contains(active);
  const key = inApp ? focusKey() : null;
  const oldText = inApp && active === headingOf(appEl) ? appEl.textContent : null;
  change();
  // A change may keep the focused element for another place: its key says.
  if (!modalEl.hidden || !inApp || (appEl.contains(active) && focusKey() === key)) return;
  if (key && refocus(appEl, key)) return;
  if (oldText !== null && appEl.textContent === oldText) return;
  focusHeading(appEl);
}

// One polite live region for everything that is said aloud: screens are
// rebuilt whole, and a live region built with its text is not read.
// Each call is read once, even when the text is the same as the last.
export function announce(text) {
  if (text) sayEl.replaceChildren(document.createTextNode(text));
}

export function toast(text) {
  toastEl.textContent = text;
  toastEl.hidden = false;
  announce(text);
  clearTimeout(toastTimer);
  toastTimer = setTimeout(function () {
    toastTimer = null;
    toastEl.hidden = true;
  }, TOAST_MS);
}

export function sheetOpen() {
  return !modalEl.hidden;
}

// Every sheet is a modal dialog named by its heading.
function asDialog(node) {
  node.setAttribute("role", "dialog");
  node.setAttribute("aria-modal", "true");
  const head = node.querySelector("h2");
  if (head) {
    head.id = "modal-title";
    node.setAttribute("aria-labelledby", "modal-title");
  }
  return node;
}

export function openModal(node) {
  view += 1;
  if (modalEl.hidden) {
    const active = document.activeElement;
    modalOpener = active && active !== document.body ? active : null;
    modalOpenerKey = focusKey();
  }
  modalEl.replaceChildren(asDialog(node));
  modalEl.hidden = false;
  modalEl.onclick = function (e) {
    if (e.target === modalEl) closeModal();
  };
  focusHeading(modalEl) || tryFocus(focusables(modalEl)[0]);
}

export function closeModal() {
  if (modalEl.hidden) return;
  view += 1;
  modalEl.hidden = true;
  modalEl.replaceChildren();
  const opener = modalOpener;
  const key = modalOpenerKey;
  modalOpener = null;
  modalOpenerKey = null;
  const active = document.activeElement;
  // Focus left with the sheet: give it back to what opened the sheet, or
  // to its stand-in when a redraw replaced it meanwhile.
  if (active && active !== document.body && !modalEl.contains(active)) return;
  if (opener && opener.isConnected && tryFocus(opener)) return;
  if (key && refocus(appEl, key)) return;
  focusHeading(appEl);
}

// Shows a sheet again after a change made in it: the guest is still on the
// same sheet, so quick taps on its steppers all count. The sheet on screen
// takes the new one's looks, so only what changed is drawn again.
export function redrawModal(node) {
  const key = modalEl.contains(document.activeElement) ? focusKey() : null;
  const shown = modalEl.firstElementChild;
  if (shown) morph(shown, asDialog(node));
  else modalEl.replaceChildren(asDialog(node));
  if (key && refocus(modalEl, key)) return;
  focusHeading(modalEl);
}

// Keyboard in an open sheet: Escape does what a tap on the backdrop does,
// and Tab goes round inside the sheet.
function modalKeys(e) {
  if (modalEl.hidden) return;
  if (e.key === "Escape") {
    e.preventDefault();
    closeModal();
    return;
  }
  if (e.key !== "Tab") return;
  const list = focusables(modalEl);
  const active = document.activeElement;
  if (!list.length) {
    e.preventDefault();
    return;
  }
  const first = list[0];
  const last = list[list.length - 1];
  if (e.shiftKey && (active === first || !list.includes(active))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (active === last || !modalEl.contains(active))) {
    e.preventDefault();
    first.focus();
  }
}

// The second tap of a quick double tap is aimed where the first one was:
// when the first brought up another screen or sheet, the rest of the run is
// dropped instead of acting on what the guest never aimed at. The browser
// counts the run in `detail` (taps close in time and place).
function guardTapRun(e) {
  if (e.detail <= 1) tapView = view;
  else if (view !== tapView) {
    e.stopImmediatePropagation();
    e.preventDefault();
  }
}

export function listenForScreens() {
  document.addEventListener("click", guardTapRun, true);
  document.addEventListener("keydown", modalKeys);
}

export function confirmBox(text, onYes) {
  const t = T();
  openModal(
    h("div", { class: "sheet" }, [
      h("div", { class: "content" }, [h("h2", { text: text })]),
      h("div", { class: "foot" }, [
        h("button", { class: "btn ghost", text: t.no, onclick: closeModal }),
        h("button", {
          class: "btn primary big",
          text: t.yes,
          onclick: function () {
            closeModal();
            onYes();
          },
        }),
      ]),
    ])
  );
}

export function langChips(rerender) {
  const names = [
    ["uz", "O\u2018zbekcha"],
    ["ru", "Русский"],
    ["en", "English"],
  ];
  return h(
    "div",
    { class: "langs" },
    names.map(function (pair) {
      return h("button", {
        class: pair[0] === S.lang ? "chip on" : "chip",
        text: pair[1],
        // Each name in its own language, so that a screen reader says it right.
        lang: pair[0],
        "aria-pressed": pair[0] === S.lang ? "true" : "false",
        "data-fk": "lang:" + pair[0],
        onclick: function (e) {
          e.stopPropagation();
          setLang(pair[0]);
          rerender();
        },
      });
    })
  );
}
