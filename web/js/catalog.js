// What of the menu the screens show and in which order. Pure.
import { arr, idText, num } from "./format.js";

// Categories that hold at least one item, by their sort order.
export function visibleCats(menu) {
  if (!menu) return [];
  const used = new Set();
  for (const it of arr(menu.items)) {
    if (it && it.categoryId !== undefined && it.categoryId !== null) used.add(idText(it.categoryId));
  }
  return arr(menu.categories)
    .filter((c) => c && used.has(idText(c.id)))
    .sort((a, b) => num(a.sortOrder) - num(b.sortOrder));
}

// The items of a category: available ones first, each part by sort order.
export function itemsOf(menu, catId) {
  const id = idText(catId);
  return arr(menu && menu.items)
    .filter((it) => it && it.categoryId !== undefined && it.categoryId !== null && idText(it.categoryId) === id)
    .sort(function (a, b) {
      const av = a.available === true ? 0 : 1;
      const bv = b.available === true ? 0 : 1;
      return av - bv || num(a.sortOrder) - num(b.sortOrder);
    });
}

export function imageOf(item) {
  if (item.imageUrl) return item.imageUrl;
  const imgs = arr(item.images);
  return imgs.length && imgs[0] ? imgs[0] : "";
}
