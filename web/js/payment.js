// From the cart to a paid order: the order is placed, a payment is made
// with the first provider that gives a checkout address, its QR is shown
// and the payment is asked about until it ends; then the done screen.
import { api } from "./api.js";
import { arr, idText, sentences } from "./format.js";
import { DECOR, h, TICK, TOP } from "./dom.js";
import { go } from "./nav.js";
import { announce, closeModal, confirmBox, mount, toast } from "./screen.js";
import { dropPayment, money, S, setScreen, T, TA } from "./state.js";
import { printTicket } from "./ticket.js";
import { DONE_MS, PAY_POLL_MS } from "./timing.js";

// Providers in the order they are offered.
const PREFERRED = ["PAYME", "CLICK", "UZUM"];

let doneTimer = null;

// The order on screen and every payment made for it. Each attempt (a new
// provider, a retry) gets the next number, and only the latest one may
// change what the screen shows. A payment the guest leaves stays payable
// (its checkout page may be open on their phone, and a payment cannot be
// called off), so every payment with a checkout address is asked about on
// its own poll timer until it ends, the order is paid or cancelled, or a
// screen ends the whole with `stop`.
class Payment {
  #polls = new Map();
  #attempt = 0;
  #live = true;
  #closing = false;

  constructor(methods) {
    this.methods = methods;
    this.method = methods.length ? methods[0] : null;
    this.payment = null;
    this.err = "";
    this.state = "preparing";
    this.paid = false;
    // The status last said aloud.
    this.said = "";
  }

  // Begins a new attempt; the earlier ones stop counting for the screen
  // but their payments are still asked about.
  nextAttempt() {
    this.#attempt += 1;
    return this.#attempt;
  }

  // Still on screen: not stopped by a screen.
  get live() {
    return this.#live;
  }

  // A PAID of any payment may still lead to the done screen.
  get payable() {
    return this.#live && !this.paid;
  }

  // A reply may still change the screen, and the guest's buttons act: the
  // payment is on screen, not paid, not being cancelled, and (when given)
  // `attempt` is the latest one.
  isCurrent(attempt) {
    return this.payable && !this.#closing && (attempt === undefined || attempt === this.#attempt);
  }

  // Asks about `pay` again in `ms`. One payment has one timer at most: the
  // same payment given again by a later attempt takes the place of the
  // earlier record, whose chain then ends (see `watching`).
  after(pay, ms, fn) {
    const key = idText(pay.id);
    const old = this.#polls.get(key);
    if (old) clearTimeout(old.timer);
    const entry = { pay, timer: null };
    entry.timer = setTimeout(() => {
      entry.timer = null;
      if (this.#polls.get(key) === entry) fn();
    }, ms);
    this.#polls.set(key, entry);
  }

  // `pay` is still asked about through this record.
  watching(pay) {
    const entry = this.#polls.get(idText(pay.id));
    return entry !== undefined && entry.pay === pay;
  }

  // `pay` has ended (cancelled or failed): it is asked about no more.
  forget(pay) {
    if (!this.watching(pay)) return;
    const key = idText(pay.id);
    clearTimeout(this.#polls.get(key).timer);
    this.#polls.delete(key);
  }

  // The payments that may still be paid.
  open() {
    return Array.from(this.#polls.values(), (e) => e.pay);
  }

  stopPolls() {
    for (const e of this.#polls.values()) clearTimeout(e.timer);
  }

  // The guest confirmed the cancel: nothing is asked about on the timers
  // any more and the buttons do nothing; a PAID still counts.
  close() {
    this.#closing = true;
    this.stopPolls();
  }

  stop() {
    this.stopPolls();
    this.#polls.clear();
    this.#live = false;
  }
}

export function placeOrder() {
  if (!S.cart.length) return;
  setScreen("pay");
  mount(h("div", { class: "screen center" }, [h("div", { class: "spin" }), h("h2", { text: T().creatingOrder, ...TOP })]));
  announce(T().creatingOrder);
  const body = {
    serviceType: S.service,
    comment: "",
    items: S.cart.map(function (line) {
      return {
        menuItemId: line.item.id,
        quantity: line.qty,
        modifiers: line.mods.map((m) => ({ modifierId: m.opt.id, quantity: m.qty })),
      };
    }),
  };
  Promise.all([api("POST", "/api/v1/orders", body), api("POST", "/api/v1/sessions")]).then(
    function (replies) {
      if (S.screen !== "pay") return;
      S.order = replies[0];
      const names = arr(replies[1].enabledPaymentMethods).map((n) => String(n).toUpperCase());
      const methods = PREFERRED.filter((p) => names.includes(p));
      dropPayment();
      const p = new Payment(methods);
      S.pay = p;
      if (!methods.length) {
        p.state = "error";
        p.err = T().noMethods;
        renderPay();
        return;
      }
      createPayment(p);
    },
    function (e) {
      // A refused token may have taken the kiosk to pairing meanwhile.
      if (S.screen !== "pay") return;
      go("menu", true);
      toast(T().orderFailed + ": " + e.message);
    }
  );
}

// Replies of an earlier attempt are dropped, except a PAID: the guest may
// have paid on the earlier QR, and that pays this order.
function createPayment(p) {
  if (!p.isCurrent()) return;
  const attempt = p.nextAttempt();
  p.state = "preparing";
  p.err = "";
  p.payment = null;
  renderPay();
  const order = S.order || {};
  api("POST", "/api/v1/payments", { orderId: order.id, provider: p.method, amount: order.totalAmount }).then(
    function (pay) {
      if (!p.payable) return;
      if (pay.status === "PAID") {
        paid(p);
        return;
      }
      if (!p.isCurrent(attempt)) return;
      p.payment = pay;
      if (!pay.checkoutUrl) {
        const i = p.methods.indexOf(p.method);
        if (i >= 0 && i + 1 < p.methods.length) {
          p.method = p.methods[i + 1];
          createPayment(p);
        } else {
          p.state = "error";
          p.err = T().payFailed;
          renderPay();
        }
        return;
      }
      p.state = "waiting";
      renderPay();
      poll(p, pay, attempt);
    },
    function (e) {
      if (!p.isCurrent(attempt)) return;
      p.state = "error";
      p.err = e.message;
      renderPay();
    }
  );
}

// Asks about `pay` every poll interval, one request at a time, until it
// ends. While it is the payment of the latest attempt its end is shown;
// once the guest has moved on only a PAID counts.
function poll(p, pay, attempt) {
  const shown = () => p.isCurrent(attempt) && p.state === "waiting" && p.payment === pay;
  p.after(pay, PAY_POLL_MS, function () {
    if (!p.isCurrent()) return;
    api("GET", paymentPath(pay)).then(
      function (reply) {
        if (!p.payable) return;
        const st = reply.status;
        if (st === "PAID") {
          paid(p);
          return;
        }
        if (!p.isCurrent() || !p.watching(pay)) return;
        if (st === "CANCELLED" || st === "FAILED") {
          p.forget(pay);
          if (!shown()) return;
          p.state = st === "CANCELLED" ? "cancelled" : "failed";
          renderPay();
        } else poll(p, pay, attempt);
      },
      function () {
        if (p.isCurrent() && p.watching(pay)) poll(p, pay, attempt);
      }
    );
  });
}

function paymentPath(payment) {
  return "/api/v1/payments/" + encodeURIComponent(idText(payment.id));
}

// From here on the order is paid: the screen's buttons do nothing while
// the order is fetched for its number.
function paid(p) {
  if (!p.payable) return;
  p.paid = true;
  p.stopPolls();
  const order = S.order || {};
  api("GET", "/api/v1/orders/" + encodeURIComponent(idText(order.id)))
    .then(
      function (o) {
        if (p.live) S.order = o;
      },
      function () {}
    )
    .then(function () {
      // A refused token may have led to pairing while the order was fetched.
      if (p.live && S.screen === "pay") showDone();
    });
}

function renderPay() {
  const p = S.pay;
  if (!p) return;
  const t = T();
  const order = S.order || {};
  const kids = [
    h("div", { class: "vexapay" }, ["vexa", h("em", { text: "Pay" })]),
    h("div", { class: "muted", text: t.amountDue }),
    h("div", { class: "amount", "data-hook": "amount", text: money(order.totalAmount) }),
  ];
  const waiting = p.state === "waiting";
  let status;
  if (p.state === "preparing") {
    status = t.preparing;
    kids.push(h("div", { class: "spin" }), h("div", { class: "muted", text: t.preparing }));
  } else if (waiting) {
    status = sentences([t.scan, t.waiting]);
    const url = (p.payment && p.payment.checkoutUrl) || "";
    kids.push(
      h("h2", { text: t.scan }),
      h("div", { class: "qr" }, [h("img", { src: "/local/qr.png?d=" + encodeURIComponent(url), alt: "QR", "data-once": true })])
    );
    if (p.methods.length > 1) {
      kids.push(
        h(
          "div",
          { class: "prov" },
          p.methods.map(function (m) {
            return h("button", {
              class: m === p.method ? "chip on" : "chip",
              text: m.charAt(0) + m.slice(1).toLowerCase(),
              "aria-pressed": m === p.method ? "true" : "false",
              "data-fk": "prov:" + m,
              onclick: function () {
                if (!p.isCurrent() || m === p.method) return;
                p.method = m;
                createPayment(p);
              },
            });
          })
        )
      );
    }
    kids.push(h("div", { class: "muted", text: t.scanHint }), h("div", { class: "waiting" }, [h("div", { class: "spin" }), h("span", { text: t.waiting })]));
  } else {
    const head = p.state === "cancelled" ? t.payCancelled : p.state === "failed" ? t.payFailed : p.err || t.genericError;
    kids.push(h("div", { class: "fail", text: "\u2715", ...DECOR }), h("h2", { text: head }));
    if (p.state !== "error") kids.push(h("div", { class: "muted", text: t.payRetryHint }));
    status = sentences([head, p.state !== "error" && t.payRetryHint]);
    if (p.state !== "cancelled" && p.methods.length) {
      kids.push(
        h("button", {
          class: "btn primary",
          text: t.retry,
          "data-fk": "retry",
          onclick: function () {
            createPayment(p);
          },
        })
      );
    }
  }
  if (p.state === "cancelled") {
    kids.push(
      h("button", {
        class: "btn ghost",
        text: t.newOrder,
        "data-fk": "leave",
        onclick: function () {
          if (p.isCurrent()) go("welcome");
        },
      })
    );
  } else {
    kids.push(
      h("button", {
        class: "btn ghost",
        text: t.cancel,
        "data-fk": "leave",
        onclick: function () {
          if (p.isCurrent()) confirmBox(t.cancelAsk, cancelOrder);
        },
      })
    );
  }
  kids.unshift(h("h1", { class: "visually-hidden", text: TA().payment }));
  mount(h("div", { class: waiting ? "screen pay has-qr" : "screen pay" }, kids));
  // Said when the status changes, not on every drawing of the same one
  // (a provider fallback draws "preparing" twice in a row).
  if (status !== p.said) {
    p.said = status;
    announce(status);
  }
}

// Every payment that may still be paid is asked about once more first: a
// guest who paid on the phone just before cancelling gets the done screen,
// and a paid order is never cancelled. An answer that does not come counts
// as not paid, as before the question was asked.
function cancelOrder() {
  const p = S.pay;
  if (p && !p.isCurrent()) return;
  const open = p ? p.open() : [];
  if (!open.length) {
    sendCancel();
    return;
  }
  p.close();
  const asked = open.map((pay) =>
    api("GET", paymentPath(pay)).then(
      (reply) => reply.status === "PAID",
      () => false
    )
  );
  Promise.all(asked).then(function (answers) {
    if (!p.payable) return;
    if (answers.includes(true)) paid(p);
    else sendCancel();
  });
}

function sendCancel() {
  const order = S.order;
  dropPayment();
  if (order) {
    api("POST", "/api/v1/orders/" + encodeURIComponent(idText(order.id)) + "/cancel").catch(function () {});
  }
  go("welcome");
}

function showDone() {
  setScreen("done");
  dropPayment();
  // A cancel question left open would now cancel a paid order.
  closeModal();
  const t = T();
  const order = S.order || {};
  const hasNo = order.number !== undefined && order.number !== null && order.number !== "" && order.number !== 0;
  const hint = S.service === "TAKEAWAY" ? t.doneTakeaway : t.doneDineIn;
  mount(
    h("div", { class: "screen done" }, [
      h("div", { class: "check", text: TICK, ...DECOR }),
      h("h2", { text: t.thanks, ...TOP }),
      hasNo && h("div", { class: "muted", text: t.orderNo }),
      hasNo && h("div", { class: "num", "data-hook": "order-number", text: String(order.number) }),
      h("div", { class: "muted", text: hint }),
      h("button", { class: "btn primary big", text: t.newOrder, onclick: () => go("welcome") }),
    ])
  );
  announce(sentences([t.thanks, hasNo && t.orderNo + ": " + order.number, hint]));
  // The guest's ticket, while the cart still holds the order's lines.
  printTicket(order);
  clearTimeout(doneTimer);
  doneTimer = setTimeout(function () {
    doneTimer = null;
    if (S.screen === "done") go("welcome");
  }, DONE_MS);
}
