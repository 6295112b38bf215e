// The in-page probe shared by the page benchmarks, so that Chromium and
// WebKit are timed the same way: a capturing click listener marks the tap,
// a MutationObserver sees the redraw land in #app (or inside it) or in
// #modal, forces style and layout and takes the time. It must run before
// the page's own script.
import fs from 'node:fs';
import path from 'node:path';

export function probe() {
  const probeState = { t0: 0, redraws: [], scripts: [], sheets: [], welcomeAt: 0 };
  Object.defineProperty(window, '__probe', { value: probeState });
  document.addEventListener('click', () => (probeState.t0 = performance.now()), true);
  new MutationObserver((records) => {
    let app = false;
    let modal = false;
    // A redraw may replace the screen or change it in place.
    const appEl = document.getElementById('app');
    for (const r of records) {
      if (appEl && appEl.contains(r.target)) app = true;
      if (r.target.id === 'modal') modal = true;
    }
    if (!app && !modal) return;
    const script = performance.now();
    void document.body.offsetHeight; // style and layout of the new tree
    const now = performance.now();
    if (!probeState.welcomeAt && document.querySelector('#app > .screen.welcome')) probeState.welcomeAt = now;
    if (probeState.t0) {
      if (app && document.querySelector('#app > .screen.menu.still')) {
        probeState.redraws.push(now - probeState.t0);
        probeState.scripts.push(script - probeState.t0);
      }
      else if (modal && document.querySelector('#modal .sheet')) probeState.sheets.push(now - probeState.t0);
      probeState.t0 = 0;
    }
  }).observe(document, { childList: true, subtree: true });
}

// A copy of the page files under dir with the probe (and any further
// scripts: functions or their source) run just before the page's own
// script, for OVRIN_WEB_DIR: every engine then loads the very same bytes,
// the probe included.
export function probedPage(source, dir, ...scripts) {
  fs.cpSync(source, dir, { recursive: true });
  const index = path.join(dir, 'index.html');
  const html = fs.readFileSync(index, 'utf8');
  // A module script runs after the document is parsed: classic scripts
  // placed before it still run first.
  const tag = /<script (type="module" )?src="app\.js"><\/script>/;
  if (!tag.test(html)) throw new Error('index.html has no script tag for app.js');
  const inline = [probe, ...scripts].map((f) => `<script>(${f})();</script>\n`).join('');
  fs.writeFileSync(index, html.replace(tag, (t) => inline + t));
  return dir;
}
