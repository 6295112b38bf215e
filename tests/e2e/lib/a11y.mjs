// Accessibility checks of the browser tests: axe-core (from node_modules,
// never served with the page) and what the keyboard and a screen reader get.
import { createRequire } from "node:module";
import fs from "node:fs";
import { settled } from "./harness.mjs";

const require = createRequire(import.meta.url);
const AXE_SOURCE = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// Secondary text (class muted, option prices, modifier lines, group hints,
// the staff sheet's terms) is drawn in --ink-soft, which the design's tokens
// fix below 4.5:1 on its three backgrounds. Kept on purpose (the look is
// fixed); any other colour pair under the threshold is a fault. Ratios as
// axe measures them.
export const TOKEN_CONTRAST = [
  { tokens: "--ink-soft on --bg", fg: "#8a7466", bg: "#f8f3ea", ratio: 3.98 },
  { tokens: "--ink-soft on --surface", fg: "#8a7466", bg: "#fffdf9", ratio: 4.33 },
  { tokens: "--ink-soft on --wash", fg: "#8a7466", bg: "#f4e7d9", ratio: 3.62 },
];

// Rules broken on purpose: a kiosk must not pinch-zoom (user-scalable=no).
export const KEPT_RULES = ["meta-viewport"];

// Makes axe available in every document the page loads from now on.
export async function withAxe(page) {
  await page.addInitScript({ content: AXE_SOURCE });
}

// Runs axe on the document as it stands and returns its violations, one
// entry per node, less the token contrast cases (whose measured ratio must
// match the table) and the rules kept on purpose. Landmarks and headings
// are moderate in axe's scale, so every impact counts.
export async function axeFaults(page) {
  // Colours measured halfway through a fade-in are not the screen's colours.
  await settled(page);
  const violations = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      nodes: v.nodes.map((n) => ({
        impact: n.impact,
        target: n.target.join(" "),
        html: n.html.slice(0, 160),
        data: (n.any[0] || n.all[0] || n.none[0] || {}).data || null,
        summary: n.failureSummary,
      })),
    }));
  });
  const faults = [];
  for (const v of violations) {
    for (const n of v.nodes) {
      if (KEPT_RULES.includes(v.id)) continue;
      if (v.id === "color-contrast" && n.data) {
        const known = TOKEN_CONTRAST.find((c) => c.fg === n.data.fgColor && c.bg === n.data.bgColor);
        if (known && Math.abs(known.ratio - n.data.contrastRatio) < 0.01) continue;
        faults.push(`${v.id} ${n.target}: ${n.data.fgColor} on ${n.data.bgColor} = ${n.data.contrastRatio}`);
        continue;
      }
      faults.push(`${v.id} (${n.impact}) ${n.target}: ${n.html}\n  ${n.summary}`);
    }
  }
  return faults;
}

// Records every text the page's live region is given, in order.
export async function recordAnnouncements(page) {
  await page.evaluate(() => {
    window.__said = [];
    const say = document.getElementById("say");
    new MutationObserver(() => window.__said.push(say.textContent)).observe(say, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.__said.slice());
}

// What has the keyboard focus: tag, role, name-ish text, focus key and test hook.
export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return null;
    return {
      tag: el.localName,
      role: el.getAttribute("role"),
      label: el.getAttribute("aria-label") || el.textContent.trim(),
      key: el.getAttribute("data-fk"),
      hook: el.getAttribute("data-hook"),
      inModal: !!el.closest("#modal"),
      outline: getComputedStyle(el).outlineStyle,
      outlineColor: getComputedStyle(el).outlineColor,
    };
  });
}

// Presses Tab (Shift+Tab with `back`) until `want` holds for the focused
// element, and returns it.
export async function tabTo(page, want, what, { back = false, max = 120 } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? "Shift+Tab" : "Tab");
    const f = await focused(page);
    if (f && want(f)) return f;
  }
  throw new Error(`Tab never reached ${what}`);
}
