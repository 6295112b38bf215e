// A guest inside the page, for the window benchmarks: the same script drives
// the kiosk window and Chromium's kiosk mode alike, with no driver attached
// to either. It reports through the relay to the stand-in back office, which
// records every request: "mark=paint&at=…" once the welcome screen has been
// drawn, "mark=loop&n=…" each time a guest loop has ended back on the welcome
// screen. LOOPS is replaced by the benchmark before the page is served.
export function autopilot() {
  const LOOPS = Number('@LOOPS@');
  // Time between one guest's done screen and the next guest's tap.
  const PAUSE = Number('@PAUSE@');
  const mark = (q) => fetch('/api/v1/organization?' + q).then((r) => r.text(), () => {});
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = (css) =>
    new Promise((resolve, reject) => {
      const end = Date.now() + 60000;
      const check = () => {
        const el = document.querySelector(css);
        if (el && !el.disabled) resolve(el);
        else if (Date.now() > end) reject(new Error('autopilot: no ' + css));
        else setTimeout(check, 20);
      };
      check();
    });
  // A tap: pointerdown keeps the page's idle timer from ending the visit.
  const tap = async (css) => {
    const el = await until(css);
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.click();
  };

  async function loop() {
    await tap('#app > .screen.welcome');
    await tap('.svc');
    await until('#app > .screen.menu');
    await tap('.card:not(.off)');
    await until('#modal .sheet');
    // Every single choice (each tap may redraw the sheet: looked up afresh).
    for (let i = 0; i < document.querySelectorAll('#modal .opt.radio').length; i++) {
      document.querySelectorAll('#modal .opt.radio')[i].click();
    }
    await tap('#modal .foot .btn.primary');
    await tap('.cart-bar .btn');
    await tap('#modal .foot .btn.primary');
    await tap('#app > .screen.done .btn.primary');
    await until('#app > .screen.welcome');
  }

  addEventListener('load', async () => {
    await until('#app > .screen.welcome');
    await frame();
    await mark('mark=paint&at=' + Date.now());
    // The benchmark samples memory 3 s after the paint: the loops begin
    // well after that, so "after the welcome screen" is just that.
    await new Promise((r) => setTimeout(r, 8000));
    for (let n = 1; n <= LOOPS; n++) {
      await loop();
      await frame();
      await mark('mark=loop&n=' + n);
      if (PAUSE) await new Promise((r) => setTimeout(r, PAUSE));
    }
  });
}
