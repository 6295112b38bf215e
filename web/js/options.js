// The limits of an item's option groups and the choice rule of the item
// sheet. Pure: a selection is a Map from option id to how many.
import { arr, idText, num } from "./format.js";

// How many options a group takes at most (no maximum given: 99).
export function gMax(g) {
  return num(g.maxQuantity) > 0 ? num(g.maxQuantity) : 99;
}

// How many it needs at least; a required group needs one.
export function gMin(g) {
  return Math.max(num(g.minQuantity), g.required === true ? 1 : 0);
}

// How many of one option may be taken (no maximum given: 1).
export function oMax(o) {
  return num(o.maxQuantity) > 0 ? num(o.maxQuantity) : 1;
}

// The options of a group that can be shown: an entry that is not a record
// (null, a number, a text, a list) is skipped like a bad item.
export function optionsOf(g) {
  return arr(g.options).filter((o) => o !== null && typeof o === "object" && !Array.isArray(o));
}

// The groups a sheet shows: only for an item with modifiers, and only those
// with an option left to show.
export function groupsOf(item) {
  return item.hasModifiers === true ? arr(item.modifierGroups).filter((g) => g && optionsOf(g).length > 0) : [];
}

// The selection a sheet opens with: every option's default quantity.
export function defaults(groups) {
  const sel = new Map();
  for (const g of groups) {
    for (const o of optionsOf(g)) {
      if (num(o.defaultQuantity) > 0) sel.set(idText(o.id), num(o.defaultQuantity));
    }
  }
  return sel;
}

export function chosen(sel, o) {
  return sel.get(idText(o.id)) || 0;
}

export function groupCount(sel, g) {
  return optionsOf(g).reduce((s, o) => s + chosen(sel, o), 0);
}

// A tap on an option's row: a group of one swaps its choice; a chosen
// option of at most one is unchosen; an unchosen one is added while the
// group has room.
export function tapOption(sel, g, o) {
  const id = idText(o.id);
  if (gMax(g) === 1) {
    for (const other of optionsOf(g)) sel.delete(idText(other.id));
    sel.set(id, 1);
  } else if (chosen(sel, o) > 0) {
    if (oMax(o) <= 1) sel.delete(id);
  } else if (groupCount(sel, g) < gMax(g)) {
    sel.set(id, 1);
  }
}

// The "+" of a chosen option: within its own and its group's maximum.
// Returns whether anything changed.
export function stepUp(sel, g, o) {
  const n = chosen(sel, o);
  if (n < oMax(o) && groupCount(sel, g) < gMax(g)) {
    sel.set(idText(o.id), n + 1);
    return true;
  }
  return false;
}

export function stepDown(sel, o) {
  const n = chosen(sel, o);
  if (n - 1 <= 0) sel.delete(idText(o.id));
  else sel.set(idText(o.id), n - 1);
}

// Every group has at least its minimum.
export function complete(sel, groups) {
  return groups.every((g) => groupCount(sel, g) >= gMin(g));
}

// What the chosen options add to one portion.
export function extraPrice(sel, groups) {
  let extra = 0;
  for (const g of groups) for (const o of optionsOf(g)) extra += num(o.price) * chosen(sel, o);
  return extra;
}
