// The page's side of the touch-to-paint bench, run inside the page before
// its own script. It never touches anything itself: for each step it says
// where the next touch must land (GET /target on the runner's own port),
// the runner touches there through the X server, and the page reports when
// the first frame showing the touch's result was drawn (GET /painted).
// "@CTL@" and "@LOOPS@" are filled in by the runner.
//
// The frame: result checks run in animation-frame callbacks, so the first
// callback that sees the result belongs to the frame that draws it; a task
// posted from there runs once that frame's style, layout and paint are done.
// The time is sent as wall-clock milliseconds (timeOrigin + now) so that the
// runner can compare it with the moment it sent the touch.
//
// With "@DETAIL@" set to 1 it also sends the frame intervals (from one
// animation-frame callback to the next) from the touch until 400 ms after
// the paint, where the sheets' and screens' animations run, as a "frames"
// mark of its own after the "painted" one.
//
// Every step's "painted" mark carries the page's requests to its own origin
// finished since the previous step (Resource Timing): kind and duration.
export function touchGuest() {
  const CTL = '@CTL@';
  const LOOPS = Number('@LOOPS@');
  const DETAIL = '@DETAIL@' === '1';
  const AFTER_PAINT_MS = 400;
  // Quiet time before each touch: the previous step's work (pictures,
  // polls, animations) is over and the guest's finger comes down on a
  // settled screen.
  const SETTLE_MS = 600;
  const $ = (css, root = document) => root.querySelector(css);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const send = (p, q) => fetch(`${CTL}/${p}?${new URLSearchParams(q)}`, { mode: 'no-cors', cache: 'no-store' }).catch(() => {});
  const wall = () => performance.timeOrigin + performance.now();

  let lastClick = null;
  addEventListener('click', () => (lastClick = performance.now()), true);

  const until = (what, fn, ms = 60000) =>
    new Promise((resolve, reject) => {
      const end = performance.now() + ms;
      const check = () => {
        const v = fn();
        if (v) resolve(v);
        else if (performance.now() > end) reject(new Error('touch guest: no ' + what));
        else setTimeout(check, 20);
      };
      check();
    });

  // The first frame whose animation-frame callback sees done() true; the
  // wall time after that frame was produced.
  const frameShowing = (done) =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      const tick = () => {
        if (!done()) return requestAnimationFrame(tick);
        channel.port1.onmessage = () => resolve(wall());
        channel.port2.postMessage(0);
      };
      requestAnimationFrame(tick);
    });

  // The intervals between animation frames until stop() is called.
  const frameRecorder = () => {
    const gaps = [];
    let last = null;
    let on = true;
    const tick = (t) => {
      if (last !== null) gaps.push(t - last);
      last = t;
      if (on) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return () => {
      on = false;
      return gaps;
    };
  };

  // The page's own requests finished since the last call: "kind:ms" where
  // kind is the first path segment (api, local, …) or "file".
  performance.setResourceTimingBufferSize(10000);
  const requests = () => {
    const out = [];
    for (const e of performance.getEntriesByType('resource')) {
      const u = new URL(e.name);
      if (u.origin !== location.origin) continue;
      const seg = u.pathname.split('/')[1];
      const kind = seg === 'api' || seg === 'local' ? seg : 'file';
      out.push(`${kind}:${e.duration.toFixed(2)}`);
    }
    performance.clearResourceTimings();
    return out.join(',');
  };

  // One measured touch: on what find() gives once the screen has settled
  // (looked up then: a redraw may have replaced it), whose result is there
  // when done() says so.
  async function step(name, find, done) {
    await sleep(SETTLE_MS);
    const el = await until(name, find, 120000);
    const r = el.getBoundingClientRect();
    lastClick = null;
    const shown = frameShowing(() => lastClick !== null && done());
    const frames = DETAIL ? frameRecorder() : null;
    await send('target', { step: name, x: Math.round(screenX + r.left + r.width / 2), y: Math.round(screenY + r.top + r.height / 2) });
    const paint = await shown;
    await send('painted', { step: name, paint: paint.toFixed(3), click: (performance.now() - lastClick).toFixed(3), rt: requests() });
    if (frames) {
      await sleep(AFTER_PAINT_MS);
      await send('frames', { step: name, gaps: frames().map((g) => g.toFixed(1)).join(',') });
    }
  }

  const screenIs = (name) => () => $(`#app > .screen.${name}`);
  const sheet = () => $('#modal .sheet');

  async function guest() {
    await step('welcome → service', screenIs('welcome'), () => $('.svc'));
    await step('service → menu', () => $('.svc'), screenIs('menu'));
    // The item with three option groups.
    await step('item sheet', () => $('[data-fk="card:lavash-mol"]'), () => sheet() && $('[data-fk="add"]', sheet()));
    const fk = sheet().querySelectorAll('.opt.radio .pick')[1].getAttribute('data-fk');
    await step('option choice', () => $(`[data-fk="${fk}"]`), () => $(`[data-fk="${fk}"][aria-checked="true"]`));
    await step('add to cart', () => $('[data-fk="add"]'), () => !sheet() && !$('[data-fk="cartbar"]').disabled);
    await step('cart sheet', () => $('[data-fk="cartbar"]'), () => sheet() && $('[data-fk="topay"]', sheet()));
    const sum = () => $('#modal [data-hook="line-sum"]')?.textContent;
    const before = sum();
    await step('cart line +', () => $('#modal [data-fk^="cart:"][data-fk$=":+"]'), () => sum() !== before);
    await step('pay → QR', () => $('#modal [data-fk="topay"]'), () => {
      const img = $('#app > .screen.pay.has-qr .qr img');
      return img && img.complete && img.naturalWidth > 0;
    });
    await step('new order → welcome', () => $('#app > .screen.done .btn.primary'), screenIs('welcome'));
  }

  addEventListener('load', async () => {
    try {
      await until('welcome', screenIs('welcome'));
      await send('ready', { width: innerWidth, height: innerHeight, ratio: devicePixelRatio });
      for (let n = 1; n <= LOOPS; n++) await guest();
      await send('end', {});
    } catch (e) {
      await send('fail', { why: String(e && e.message) });
    }
  });
}
