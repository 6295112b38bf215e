// From the cart to a paid order: the order is placed, a payment is made
// with the first provider that gives a checkout address, its QR is shown
// and the payment is asked about until it ends; then the done screen.
import { api } from "./api.js";
import { arr, idText, sentences } from "./format.js";
import { DECOR, h, TICK, TOP } from "./dom.js";
import { renderMenu } from "./menu.js";
import { announce, closeModal, confirmBox, mount, toast } from "./screen.js";
import { money, S, setScreen, T, TA } from "./state.js";
import { DONE_MS, PAY_POLL_MS } from "./timing.js";
import { showWelcome } from "./welcome.js";

// Providers in the order they are offered.
const PREFERRED = ["PAYME", "CLICK", "UZUM"];

let doneTimer = null;

// One payment of the order on screen. It owns its poll timer and its
// attempts: each attempt (a new provider, a retry) gets the next number,
// and a reply may act only while `isCurrent` says so. Screens end it with
// `stop`, never by clearing its fields.
class Payment {
  #timer = null;
  #attempt = 0;
  #live = true;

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

  // Begins a new attempt; replies of the earlier ones stop counting.
  nextAttempt() {
    this.stopPoll();
    this.#attempt += 1;
    return this.#attempt;
  }

  // Still on screen: not stopped by a screen.
  get live() {
    return this.#live;
  }

  // A reply may still act: the payment is on screen and not paid, and
  // (when given) `attempt` is the latest one. A PAID of any attempt counts,
  // so its check leaves `attempt` out.
  isCurrent(attempt) {
    return this.#live && !this.paid && (attempt === undefined || attempt === this.#attempt);
  }

  after(ms, fn) {
    this.stopPoll();
    this.#timer = setTimeout(() => {
      this.#timer = null;
      fn();
    }, ms);
  }

  stopPoll() {
    clearTimeout(this.#timer);
    this.#timer = null;
  }

  stop() {
    this.stopPoll();
    this.#live = false;
  }
}

// Ends the payment on screen, if any.
export function dropPayment() {
  if (S.pay) S.pay.stop();
  S.pay = null;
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
      setScreen("menu");
      renderMenu(true);
      toast(T().orderFailed + ": " + e.message);
    }
  );
}

// Replies and polls of an earlier attempt of the same payment state are
// dropped, except a PAID: the guest may have paid on the earlier QR, and
// that pays this order.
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
      if (!p.isCurrent()) return;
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
      poll(p, attempt);
    },
    function (e) {
      if (!p.isCurrent(attempt)) return;
      p.state = "error";
      p.err = e.message;
      renderPay();
    }
  );
}

function poll(p, attempt) {
  const waiting = () => p.isCurrent(attempt) && p.state === "waiting";
  p.after(PAY_POLL_MS, function () {
    if (!waiting()) return;
    api("GET", paymentPath(p.payment)).then(
      function (pay) {
        if (!p.isCurrent()) return;
        const st = pay.status;
        if (st === "PAID") {
          paid(p);
          return;
        }
        if (!waiting()) return;
        if (st === "CANCELLED") {
          p.state = "cancelled";
          renderPay();
        } else if (st === "FAILED") {
          p.state = "failed";
          renderPay();
        } else poll(p, attempt);
      },
      function () {
        if (waiting()) poll(p, attempt);
      }
    );
  });
}

function paymentPath(payment) {
  return "/api/v1/payments/" + encodeURIComponent(idText(payment.id));
}

// The guest may have paid on the QR they are leaving just before the switch:
// ask once more about that payment, and act on the answer only when it is
// PAID.
function checkEarlier(p, payment) {
  api("GET", paymentPath(payment)).then(
    function (pay) {
      if (p.isCurrent() && pay.status === "PAID") paid(p);
    },
    function () {}
  );
}

// From here on the order is paid: the screen's buttons do nothing while
// the order is fetched for its number.
function paid(p) {
  p.stopPoll();
  if (p.paid) return;
  p.paid = true;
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
                if (p.paid || m === p.method) return;
                const earlier = p.payment;
                p.method = m;
                createPayment(p);
                if (earlier) checkEarlier(p, earlier);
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
          if (!p.paid) showWelcome();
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
          if (!p.paid) confirmBox(t.cancelAsk, cancelOrder);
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

function cancelOrder() {
  // A question answered after the payment came in must not cancel a paid order.
  if (S.pay && S.pay.paid) return;
  const order = S.order;
  dropPayment();
  if (order) {
    api("POST", "/api/v1/orders/" + encodeURIComponent(idText(order.id)) + "/cancel").catch(function () {});
  }
  showWelcome();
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
      h("button", { class: "btn primary big", text: t.newOrder, onclick: showWelcome }),
    ])
  );
  announce(sentences([t.thanks, hasNo && t.orderNo + ": " + order.number, hint]));
  clearTimeout(doneTimer);
  doneTimer = setTimeout(function () {
    doneTimer = null;
    if (S.screen === "done") showWelcome();
  }, DONE_MS);
}
