// Building elements and moving the focus. Knows the page's four fixed
// places and nothing of its state.

export const appEl = document.getElementById("app");
export const modalEl = document.getElementById("modal");
export const toastEl = document.getElementById("toast");
export const sayEl = document.getElementById("say");

export const MINUS = "\u2212";
export const TICK = "\u2713";
// The main heading of a screen whose design draws it as an h2: it keeps the
// h2's look and is the screen's first-level heading for assistive technology.
export const TOP = { role: "heading", "aria-level": "1" };
// Symbols that the text next to them already says.
export const DECOR = { "aria-hidden": "true" };

export function h(tag, attrs, kids) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const key of Object.keys(attrs)) {
      const v = attrs[key];
      if (v === null || v === undefined || v === false) continue;
      if (key === "class") el.className = v;
      else if (key === "text") el.textContent = String(v);
      else if (key.startsWith("on")) el.addEventListener(key.slice(2), v);
      else el.setAttribute(key, v === true ? "" : String(v));
    }
  }
  if (kids) {
    for (const kid of kids) {
      if (kid === null || kid === undefined || kid === false) continue;
      el.append(typeof kid === "object" ? kid : document.createTextNode(String(kid)));
    }
  }
  return el;
}

// "label · amount" as one run of text: a narrow button may move the amount
// to the next line but never splits it.
export function labelWithAmount(label, amount) {
  return h("span", null, [label + " \u00B7 ", h("span", { class: "amt", text: amount })]);
}

// True when the system asks for less motion: scrolls jump instead of gliding.
export function calm() {
  return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// Focus follows the guest's place across redraws: elements that a redraw
// builds anew carry the same `data-fk` key, so the new one takes the focus
// of the old. A key names its parent by its part before the last ":", the
// next best place when the element itself is gone (a removed cart line).
export function tryFocus(el) {
  if (!el) return false;
  el.focus({ preventScroll: true });
  return document.activeElement === el;
}

export function refocus(root, key) {
  const keyed = root.querySelectorAll("[data-fk]");
  for (let k = key; k; k = k.includes(":") ? k.slice(0, k.lastIndexOf(":")) : "") {
    for (const el of keyed) {
      if (el.getAttribute("data-fk") === k && tryFocus(el)) return true;
    }
  }
  return false;
}

// The first-level heading of a screen, or the heading of a sheet: where
// focus goes when a screen or sheet comes up, so that a screen reader
// starts reading there. Focusable by script only: no ring, no tab stop.
export function headingOf(root) {
  return root.querySelector('h1, [role="heading"][aria-level="1"]') || root.querySelector("h2");
}

export function focusHeading(root) {
  const head = headingOf(root);
  if (!head) return false;
  head.setAttribute("tabindex", "-1");
  return tryFocus(head);
}

export function focusKey() {
  const el = document.activeElement;
  return el && el.getAttribute ? el.getAttribute("data-fk") : null;
}

export function focusables(root) {
  return Array.from(root.querySelectorAll("button, input, [tabindex]")).filter((el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0);
}

// Keeps `el` in view inside `box` with the least movement, on both axes.
export function scrollIntoBox(box, el) {
  const left = el.offsetLeft;
  const top = el.offsetTop;
  if (left < box.scrollLeft) box.scrollLeft = left;
  else if (left + el.offsetWidth > box.scrollLeft + box.clientWidth) box.scrollLeft = left + el.offsetWidth - box.clientWidth;
  if (top < box.scrollTop) box.scrollTop = top;
  else if (top + el.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = top + el.offsetHeight - box.clientHeight;
}
