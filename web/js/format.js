// Turning values from the service into what the screens show. Pure: no page,
// no state; the callers pass the language's words.

// Pictures on this host can be asked for at a given width.
export const CDN_HOST = "cdn.qarmo.uz";

export function arr(v) {
  return Array.isArray(v) ? v : [];
}

export function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function idText(v) {
  return v === null || v === undefined ? "" : String(v);
}

// Whole units with a space between thousands, then the currency word.
export function formatMoney(v, unit) {
  let n = typeof v === "number" ? v : v === null || v === undefined || v === "" ? 0 : Number(v);
  if (!Number.isFinite(n)) n = 0;
  const r = Math.round(n);
  const digits = String(Math.abs(r)).replace(/\B(?=(\d{3})+(?!\d))/g, " ");
  return (r < 0 ? "-" : "") + digits + " " + unit;
}

// Every redraw asks again for the same few hundred addresses.
const thumbCache = new Map();

export function thumb(src, width) {
  if (!src) return "";
  const key = width + " " + src;
  let out = thumbCache.get(key);
  if (out === undefined) {
    out = thumbOf(String(src), width);
    if (thumbCache.size > 5000) thumbCache.clear();
    thumbCache.set(key, out);
  }
  return out;
}

export function thumbOf(src, width) {
  let u;
  try {
    u = new URL(src);
  } catch {
    return src;
  }
  if (u.hostname === CDN_HOST && !u.searchParams.has("w")) {
    // Appended by hand so the rest of the query keeps its own encoding.
    const q = u.search ? u.search.slice(1) + "&" : "";
    u.search = "?" + q + "w=" + width;
  }
  return u.href;
}

export function initial(name) {
  const s = (name ? String(name) : "?").trim();
  if (!s) return "";
  return String.fromCodePoint(s.codePointAt(0)).toUpperCase();
}

// Joins texts into one announcement, each ending as a sentence.
export function sentences(parts) {
  return parts
    .filter(Boolean)
    .map((p) => (/[.!?\u2026]$/.test(p) ? p : p + "."))
    .join(" ");
}
