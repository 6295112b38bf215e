// The order ticket on the kiosk's receipt printer: the print route's body
// built from what the done screen shows, in the guest's language. Printing
// never holds the guest up: a failure is only logged by the service.
import { api } from "./api.js";
import { unitPrice } from "./cart.js";
import { arr } from "./format.js";
import { money, S, T } from "./state.js";

// What the service takes: texts of at most this many letters, this many lines.
const TEXT_MAX = 120;
const NUMBER_MAX = 20;
const LINES_MAX = 100;

// Names come from the back office: no control characters, within bounds.
function clean(v, max) {
  const s = Array.from(String(v === undefined || v === null ? "" : v), function (c) {
    const code = c.codePointAt(0);
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) ? " " : c;
  })
    .join("")
    .trim();
  const chars = Array.from(s);
  return chars.length > max ? chars.slice(0, max - 1).join("") + "\u2026" : s;
}

function hasNumber(order) {
  return !!order && order.number !== undefined && order.number !== null && order.number !== "" && order.number !== 0;
}

// True when the service has a printer (its state says so only then).
export function hasPrinter() {
  return !!(S.local && S.local.printer === true);
}

// The ticket of `order` as the done screen shows it, with the cart's lines.
export function ticketBody(order, cart, t) {
  const lines = arr(cart)
    .slice(0, LINES_MAX)
    .map(function (l) {
      return {
        name: clean(l.item && l.item.name, TEXT_MAX) || "\u2014",
        options: arr(l.mods)
          .slice(0, 30)
          .map((m) => clean((m.qty > 1 ? m.qty + "\u00D7 " : "") + (m.opt && m.opt.name), TEXT_MAX))
          .filter((s) => s !== ""),
        qty: Math.min(Math.max(1, Math.round(Number(l.qty) || 1)), 999),
        amount: money(unitPrice(l) * l.qty),
      };
    });
  return {
    title: clean((S.org && S.org.name) || (S.local && S.local.orgName) || "", TEXT_MAX),
    service: S.service === "TAKEAWAY" ? t.takeaway : t.dineIn,
    numberLabel: t.orderNo,
    number: clean(order.number, NUMBER_MAX),
    lines: lines,
    totalLabel: t.total,
    total: money(order.totalAmount),
    note: t.ticketNote,
  };
}

// Prints the ticket of a paid order once, when the done screen shows its
// number; resolves true when the printer queued it, false otherwise.
let printed = null;

export function printTicket(order) {
  if (!hasPrinter() || !hasNumber(order) || order === printed) return Promise.resolve(false);
  printed = order;
  return api("POST", "/local/print", ticketBody(order, S.cart, T())).then(
    () => true,
    () => false
  );
}

// The staff menu's test ticket; resolves with the text of the toast.
export function printTestTicket() {
  const t = T();
  const body = {
    title: clean((S.org && S.org.name) || (S.local && S.local.orgName) || "", TEXT_MAX),
    service: t.ticketTest,
    numberLabel: t.orderNo,
    number: "123",
    lines: [],
    note: t.ticketNote,
    test: true,
  };
  return api("POST", "/local/print", body).then(
    () => t.printTestOk,
    (e) => t.printTestFailed + ": " + e.message
  );
}
