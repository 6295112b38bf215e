// The state record every screen is drawn from, the language, and which
// screen is in front. Screens read `S` and change it; nothing else keeps a
// copy of what is here.
import { formatMoney } from "./format.js";
import { a11yTextsOf, textsOf } from "./texts.js";

const LANG_KEY = "ovrin.lang";

// Every screen the page can show; `S.screen` is always one of them.
export const SCREENS = Object.freeze(["boot", "pair", "welcome", "service", "menu", "pay", "done"]);

function load(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function save(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A kiosk without storage simply starts in Uzbek next time.
  }
}

export const S = {
  lang: load(LANG_KEY) || "uz",
  local: null,
  org: null,
  menu: null,
  menuErr: "",
  cat: null,
  cart: [],
  service: "DINE_IN",
  order: null,
  // The payment on screen (a Payment of payment.js), or null.
  pay: null,
  screen: "boot",
};

// Ends the payment on screen, if any: its polls stop and a late reply of
// it changes nothing.
export function dropPayment() {
  if (S.pay) S.pay.stop();
  S.pay = null;
}

export function setScreen(name) {
  if (!SCREENS.includes(name)) throw new Error("no screen " + name);
  S.screen = name;
}

export function setLang(lang) {
  S.lang = lang;
  save(LANG_KEY, lang);
  document.documentElement.lang = lang;
}

export function T() {
  return textsOf(S.lang);
}

export function TA() {
  return a11yTextsOf(S.lang);
}

export function money(v) {
  return formatMoney(v, T().sum);
}
