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

// The handlers that h() gave each element, by event type, so that morph()
// can hand an element the handlers of the one it stands for.
const handlers = new WeakMap();

export function h(tag, attrs, kids) {
  const el = document.createElement(tag);
  if (attrs) {
    for (const key of Object.keys(attrs)) {
      const v = attrs[key];
      if (v === null || v === undefined || v === false) continue;
      if (key === "class") el.className = v;
      else if (key === "text") el.textContent = String(v);
      else if (key.startsWith("on")) {
        el.addEventListener(key.slice(2), v);
        if (!handlers.has(el)) handlers.set(el, {});
        handlers.get(el)[key.slice(2)] = v;
      } else el.setAttribute(key, v === true ? "" : String(v));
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

// Makes `old` what `fresh` (built by h() for the same place) is, changing
// only what differs, and drops `fresh`. The kiosk window draws without a GPU
// and repaints whatever a change touches: a sheet rebuilt for one choice
// repainted the whole sheet and the menu under its backdrop, while the
// changed rows alone are a fraction of that. Kept elements keep their focus
// and their pictures. A node of another kind is replaced.
export function morph(old, fresh) {
  if (old.nodeType !== fresh.nodeType || old.nodeName !== fresh.nodeName) {
    old.replaceWith(fresh);
    return;
  }
  if (old.nodeType !== Node.ELEMENT_NODE) {
    if (old.nodeValue !== fresh.nodeValue) old.nodeValue = fresh.nodeValue;
    return;
  }
  // When an attribute comes or goes, all are set again in the new one's
  // order, so that the markup is the new one's; else only changed values.
  const names = (el) => Array.from(el.attributes, (a) => a.name).join(" ");
  if (names(old) !== names(fresh)) {
    for (const a of Array.from(old.attributes)) old.removeAttribute(a.name);
  }
  for (const a of Array.from(fresh.attributes)) {
    if (old.getAttribute(a.name) !== a.value) old.setAttribute(a.name, a.value);
  }
  const was = handlers.get(old) || {};
  const now = handlers.get(fresh) || {};
  for (const type of Object.keys(was)) old.removeEventListener(type, was[type]);
  for (const type of Object.keys(now)) old.addEventListener(type, now[type]);
  handlers.set(old, now);
  const kids = Array.from(fresh.childNodes);
  const n = Math.min(kids.length, old.childNodes.length);
  for (let i = 0; i < n; i++) morph(old.childNodes[i], kids[i]);
  while (old.childNodes.length > kids.length) old.lastChild.remove();
  old.append(...kids.slice(n));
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
