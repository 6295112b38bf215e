// The guest of the fault soak, run inside the page before the page's own
// script. Unlike the long day's guest it does not follow one fixed road: it
// looks at whatever screen is in front and does what a patient guest would
// there (retry a failed payment, try the order again, answer "still here?"),
// so it keeps going while the cloud, the box, the disk or the page's own
// process fail under it.
//
// It talks to the soak's runner on its own port, never through the kiosk:
// GET /ctl says which loop comes next, which loop was open when the page was
// last loaded, and how far the page's wall clock is stepped; GET /mark
// reports a loop's start and end. "@CTL@", "@LOOPS@" and "@PAUSE@" are
// filled in by the runner.
export function soakGuest() {
  const CTL = '@CTL@';
  const LOOPS = Number('@LOOPS@');
  const PAUSE = Number('@PAUSE@');
  // Patience of one guest: after this long without the done screen they
  // leave the way the screen allows (never from a shown QR: they have paid).
  const GIVE_UP_MS = 150000;
  const RETRY_MS = 2000;

  // A wall-clock step as the page meets it: Date moves, the monotonic
  // performance clock and the timers do not.
  const realNow = Date.now.bind(Date);
  let offset = 0;
  Date.now = () => realNow() + offset;
  const clock = () => performance.now();
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const mark = (q) => fetch(`${CTL}/mark?${q}&at=${realNow()}`, { mode: 'no-cors', cache: 'no-store' }).catch(() => {});
  const control = () =>
    fetch(`${CTL}/ctl`, { cache: 'no-store' })
      .then((r) => r.json())
      .then((c) => {
        offset = c.offsetMs;
        return c;
      });
  setInterval(() => control().catch(() => {}), 300);

  const $ = (css, root = document) => root.querySelector(css);
  const usable = (el) => el && !el.disabled && el.getAttribute('aria-disabled') !== 'true';
  const tap = (el) => {
    el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    el.click();
  };

  // One guest, from the welcome screen to the done screen or back to the
  // welcome screen. Resolves with how it ended.
  async function guest(n) {
    const began = clock();
    let started = false;
    let waitUntil = 0;
    let gaveUp = false;
    // Asked to pay at least once; since when a failure has been on screen.
    let ordered = false;
    let readSince = 0;
    let lastScreen = null;
    for (;;) {
      await sleep(40);
      const now = clock();
      if (now < waitUntil) continue;
      const screen = $('#app > .screen');
      if (!screen) continue;
      const c = screen.classList;
      const modal = $('#modal .sheet');
      // A failure is read afresh on each new screen.
      if (screen !== lastScreen) readSince = 0;
      lastScreen = screen;
      if (c.contains('done')) {
        const again = $('.btn.primary', screen);
        if (again) tap(again);
        return 'done';
      }
      if (c.contains('welcome')) {
        if (started) return gaveUp ? 'gaveup' : 'welcome';
        if (modal) {
          // Not the guest's to open (the staff menu): leave it.
          continue;
        }
        tap(screen);
        started = true;
        continue;
      }
      if (!started) continue;
      const patient = now - began < GIVE_UP_MS;
      if (modal) {
        const add = $('[data-fk="add"]', modal);
        const pay = $('[data-fk="topay"]', modal);
        if (add) {
          for (let i = 0; i < modal.querySelectorAll('.opt.radio').length; i++) modal.querySelectorAll('.opt.radio')[i].click();
          if (usable(add)) tap(add);
        } else if (pay) {
          if (usable(pay)) {
            tap(pay);
            ordered = true;
          }
        } else {
          // "Still there?" and the yes of a question the guest asked.
          const yes = $('.foot .btn.primary', modal);
          if (yes) tap(yes);
        }
        waitUntil = clock() + 100;
        continue;
      }
      if (c.contains('service')) {
        const svc = document.querySelectorAll('.svc')[n % 2];
        if (svc) tap(svc);
        continue;
      }
      if (c.contains('menu')) {
        const bar = $('.cart-bar .btn');
        if (!patient) {
          gaveUp = true;
          const over = $('[data-fk="startover"]');
          if (over) tap(over);
          waitUntil = clock() + 500;
        } else if (usable(bar)) {
          // Back on the menu with a full cart after asking to pay means the
          // order failed: a guest reads the notice, then tries again.
          if (ordered && !readSince) readSince = now;
          if (!ordered || now - readSince >= RETRY_MS) {
            readSince = 0;
            tap(bar);
            waitUntil = clock() + 100;
          }
        } else {
          const card = $('.card:not(.off)');
          if (card) tap(card);
          waitUntil = clock() + 100;
        }
        continue;
      }
      if (c.contains('pay')) {
        ordered = true;
        const retry = $('[data-fk="retry"]', screen);
        const leave = $('[data-fk="leave"]', screen);
        const qr = c.contains('has-qr');
        const spin = $('.spin', screen);
        if (!qr && !patient && leave) {
          gaveUp = true;
          tap(leave);
          waitUntil = clock() + 500;
        } else if (retry || (leave && !qr && !spin)) {
          // An error, or the provider cancelled: read it first, then retry,
          // or (cancelled: no retry) start a new order.
          if (!readSince) readSince = now;
          else if (now - readSince >= RETRY_MS) {
            readSince = 0;
            tap(retry || leave);
            waitUntil = clock() + 100;
          }
        } else readSince = 0;
        continue;
      }
      // A screen with a retry of its own (the menu that did not load).
      const again = $('.btn.primary', screen);
      if (usable(again)) {
        tap(again);
        waitUntil = clock() + RETRY_MS;
      }
    }
  }

  const welcome = async () => {
    while (!$('#app > .screen.welcome') || $('#modal .sheet')) await sleep(50);
  };

  addEventListener('load', async () => {
    let c;
    for (;;) {
      try {
        c = await control();
        break;
      } catch {
        await sleep(500);
      }
    }
    await welcome();
    mark('kind=load');
    // A page loaded again in the middle of a guest (its process died): that
    // guest is back at the welcome screen, which ends their loop.
    if (c.open) mark(`kind=end&n=${c.open}&how=reload`);
    let n = c.open ? c.open + 1 : c.next;
    if (n === 1) await sleep(3000);
    for (; n <= LOOPS; n++) {
      mark(`kind=start&n=${n}`);
      const how = await guest(n);
      await welcome();
      mark(`kind=end&n=${n}&how=${how}`);
      await sleep(Math.random() * PAUSE);
    }
  });
}
