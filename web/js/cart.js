// The cart's rules: lines, their keys, counts and totals. Pure: a cart is
// an array of lines { key, item, qty, mods: [{ opt, groupId, qty }] }.
import { arr, idText, num } from "./format.js";
import { optionsOf } from "./options.js";

// A line never holds more than this.
export const MAX_QTY = 99;

// Equal configurations share a key: the item and its options with their
// counts, in any order.
export function lineKey(itemId, mods) {
  return (
    idText(itemId) +
    "|" +
    mods
      .map((m) => idText(m.opt.id) + "x" + m.qty)
      .sort()
      .join(",")
  );
}

// Adds `qty` of `item` with the options of `sel` (option id → count): onto
// the line of the same configuration when there is one, else as a new line.
export function addToCart(cart, item, sel, qty) {
  const mods = [];
  for (const g of arr(item.modifierGroups)) {
    if (!g) continue;
    for (const o of optionsOf(g)) {
      const n = sel.get(idText(o.id)) || 0;
      if (n) mods.push({ opt: o, groupId: g.id, qty: n });
    }
  }
  const key = lineKey(item.id, mods);
  const line = cart.find((l) => l.key === key);
  if (line) line.qty = Math.min(line.qty + qty, MAX_QTY);
  else cart.push({ key: key, item: item, qty: qty, mods: mods });
}

export function cartCount(cart) {
  return cart.reduce((s, l) => s + l.qty, 0);
}

export function unitPrice(line) {
  return line.mods.reduce((s, m) => s + num(m.opt.price) * m.qty, num(line.item.price));
}

export function cartTotal(cart) {
  return cart.reduce((s, l) => s + unitPrice(l) * l.qty, 0);
}

// A count of zero or less takes the line away.
export function setQty(cart, line, n) {
  if (n <= 0) {
    const i = cart.indexOf(line);
    if (i >= 0) cart.splice(i, 1);
  } else {
    line.qty = Math.min(n, MAX_QTY);
  }
}

// How many of one item the cart holds over all its configurations.
export function countsByItem(cart) {
  const counts = new Map();
  for (const line of cart) {
    const id = idText(line.item.id);
    counts.set(id, (counts.get(id) || 0) + line.qty);
  }
  return counts;
}
