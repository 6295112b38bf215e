// Finding the page's elements as a guest does: by role and name, by the text
// on screen, or by a `data-` hook where the page shows neither (the hidden
// staff corner, a bare figure). The page's styling classes are left to the
// style sheet. Texts come from the page's own table, in Uzbek unless a
// language is given.
import { L, LA } from "../../../web/js/texts.js";

export const T = (lang = "uz") => L[lang];
export const TA = (lang = "uz") => LA[lang];

// The screen in front and the open sheet (every sheet is a modal dialog).
export const app = (page) => page.locator("#app");
export const sheet = (page) => page.getByRole("dialog");

// An element by its focus key: the page gives one to every control a redraw
// builds anew ("add", "topay", "cartbar", "cat:<id>", "prov:PAYME", …).
export const key = (scope, k) => scope.locator(`[data-fk="${k}"]`);
export const keyed = (scope, prefix) => scope.locator(`[data-fk^="${prefix}"]`);
// An element the page marks for tests and tools alone.
export const hook = (scope, name) => scope.locator(`[data-hook="${name}"]`);

// A string names the element exactly; a RegExp matches a part of the name.
// A heading's level is its tag's for h1–h6 (a screen's main heading drawn
// as an h2 is found by its name, not by level 1).
export const button = (scope, name) => scope.getByRole("button", { name, exact: true });
export const heading = (scope, name, level) =>
  scope.getByRole("heading", { ...(name === undefined ? {} : { name, exact: true }), ...(level ? { level } : {}) });

// Welcome screen: the whole screen takes the guest's touch; the greeting is
// where a test taps (the invitation button pulses, so it is never still
// enough for a click); in any language it is the screen's one second-level
// heading, under the restaurant's name.
export const greeting = (page) => heading(app(page), undefined, 2);
export const startButton = (page, lang) => button(app(page), T(lang).tap);
// The service choice in any language: 0 eats in, 1 takes away.
export const serviceButton = (page, which = 0) => hook(app(page), which === 0 ? "dine-in" : "takeaway");
export const staffCorner = (page) => hook(page, "staff");

// Menu: a card by its item's name, the cart bar's button and figures.
export const card = (page, name) =>
  app(page)
    .getByRole("button")
    .filter({ has: page.getByText(name, { exact: true }) });
// What a card says about the count in the cart ("Savatchada: 3"), read by
// assistive technology where the corner badge shows the bare figure.
export const inCart = (scope, lang) => scope.getByText(new RegExp(`^${TA(lang).inCart}: `));
export const cartButton = (page) => key(page, "cartbar");
// What the cart bar says beside its button: the count in words and the total.
export async function cartBar(page) {
  const [count, total] = await shownLines(hook(page, "cart-bar"));
  return { count, total };
}
export const cartRegion = (page, lang) => page.getByRole("region", { name: T(lang).cart, exact: true });
export const categories = (page) => keyed(page, "cat:");

// A stepper (a group named for what it counts) and its parts.
export const stepper = (scope, name) => scope.getByRole("group", { name, exact: true });
export const more = (group, lang) => group.getByRole("button", { name: TA(lang).more, exact: true });
export const less = (group, lang) => group.getByRole("button", { name: TA(lang).less, exact: true });
// The figure between − and +, the group's only text besides its buttons.
export const countOf = async (group) => (await group.textContent()).replace(/^\u2212|\+$/g, "");

// Item sheet: an option's choice by its name (a radio in a single-choice
// group, a checkbox otherwise); the portions stepper; the add button.
export const option = (page, name) =>
  sheet(page)
    .locator('[role="radio"], [role="checkbox"]')
    .filter({ has: page.getByText(name, { exact: true }) });
export const portions = (page, lang) => stepper(sheet(page), TA(lang).portions);
export const addButton = (page) => key(sheet(page), "add");
export const toPayButton = (scope) => key(scope, "topay");

// Payment: the provider chips, the one chosen (pressed), the QR code.
export const providers = (page) => keyed(page, "prov:");
export const chosenProvider = (page) => page.locator('[data-fk^="prov:"][aria-pressed="true"]');
export const qr = (page) => app(page).getByRole("img", { name: "QR", exact: true });

// Pairing: the screen's one text field (labelled with the code's name) and
// its error line.
export const codeField = (page) => app(page).getByRole("textbox");
export const pairError = (page) => page.locator("#pair-err");

// The texts of every element a locator matches.
export const textsOf = (locator) => locator.allTextContents();

// The names of the steppers in a scope: a cart line's says its item and
// options ("Klassik burger: Qora non, 2× Pishloq").
export const groupNames = (scope) => scope.getByRole("group").evaluateAll((els) => els.map((el) => el.getAttribute("aria-label")));

// The item list (scrolls on its own) and the chosen category on the rail.
export const itemList = (page) => hook(page, "items");
export const currentCategory = (page) => page.locator('[data-fk^="cat:"][aria-current="true"]');

// Taps a category on the rail and waits until the list's smooth scroll to
// its section has ended: the list's `scrollend`, or at once when the list
// already stands where the tap sends it (no scroll, so no event). Gives the
// list's offset then.
export async function tapCategory(page, cat) {
  const list = itemList(page);
  await list.evaluate((el) => {
    el.scrollEnded = new Promise((resolve) => el.addEventListener("scrollend", () => resolve(), { once: true }));
  });
  const id = await cat.getAttribute("data-id");
  await cat.click();
  return list.evaluate(async (el, id) => {
    const sec = el.querySelector(`section[data-cat="${id}"]`);
    const goal = Math.min(sec.offsetTop, el.scrollHeight - el.clientHeight);
    if (Math.abs(el.scrollTop - goal) >= 1) await el.scrollEnded;
    return el.scrollTop;
  }, id);
}

// The lines of text a scope shows, in order, as a guest reads them.
export async function shownLines(scope) {
  return (await scope.innerText())
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}
