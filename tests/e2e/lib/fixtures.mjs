// A menu that exercises the ordering, picture, price and option rules, and a
// router that answers the page's local and cloud calls from a test's state.
export const CDN = "https://cdn.qarmo.uz";

export const PAIRED = {
  branchName: "Chilonzor",
  cloud: "http://127.0.0.1:9",
  deviceName: "Kiosk 1",
  orgName: "Osh Markazi",
  pairError: "",
  paired: true,
  pairing: false,
  tesvo: false,
  version: "1.0.0",
};

export const UNPAIRED = { ...PAIRED, paired: false, branchName: "", deviceName: "", orgName: "" };

export const ORG = { name: "Osh Markazi", logoUrl: "", brand: { logoUrl: `${CDN}/brand/logo.png` } };

export function menu() {
  return {
    categories: [
      { id: "c1", name: "Burgers", sortOrder: 2 },
      { id: "c2", name: "Drinks" },
      { id: "c3", name: "Salads", sortOrder: 2 },
      { id: "c4", name: "Nothing here", sortOrder: -1 },
      { id: "c5", name: "Pies", sortOrder: 5 },
    ],
    items: [
      {
        id: "b1",
        name: "Classic burger",
        price: 25000,
        categoryId: "c1",
        available: true,
        sortOrder: 2,
        imageUrl: `${CDN}/i/b1.jpg?x=1`,
        description: "Beef, <b>cheddar</b> & pickles",
        hasModifiers: true,
        modifierGroups: [
          {
            id: "g1",
            name: "Bread",
            required: true,
            maxQuantity: 1,
            options: [
              { id: "o1", name: "White" },
              { id: "o2", name: "Black", price: 2000 },
            ],
          },
          {
            id: "g2",
            name: "Extras",
            maxQuantity: 4,
            options: [
              { id: "o3", name: "Cheese", price: 3000, maxQuantity: 3 },
              { id: "o4", name: "Bacon", price: 5000 },
            ],
          },
          { id: "g9", name: "Empty group", options: [] },
        ],
      },
      { id: "b2", name: "Sold burger", price: 20000, categoryId: "c1", available: false, sortOrder: 0 },
      { id: "b3", name: "  veggie wrap", price: "1500", categoryId: "c1", available: true, sortOrder: 5 },
      { id: "d1", name: "Tea", price: null, categoryId: "c2", available: true, imageUrl: `${CDN}/t.png?w=200` },
      { id: "d2", name: "Juice", price: "abc", categoryId: "c2", available: true, imageUrl: "", images: ["https://img.example.org/j.png?a=b"] },
      { id: "d3", name: "Lemonade", price: 1234567.5, categoryId: "c2", available: true, imageUrl: "/nowhere/l.png" },
      { id: "d4", price: -1234, categoryId: "c2", available: true },
      {
        id: "s1",
        name: "Caesar",
        price: 30000,
        categoryId: "c3",
        available: true,
        portionG: 250,
        kcal: 320.6,
        hasModifiers: false,
        modifierGroups: [{ id: "g5", name: "Hidden", required: true, options: [{ id: "o9", name: "Never" }] }],
      },
      {
        id: "s2",
        name: "Greek",
        price: 20000,
        categoryId: "c3",
        available: true,
        hasModifiers: true,
        modifierGroups: [
          {
            id: "g3",
            name: "Sauce",
            minQuantity: 2,
            options: [
              { id: "o5", name: "Garlic" },
              { id: "o6", name: "Chili" },
              { id: "o10", name: "Mint" },
            ],
          },
          {
            id: "g4",
            name: "Toppings",
            maxQuantity: 0,
            options: [
              { id: "o7", name: "Olives", price: 1000, defaultQuantity: 2 },
              { id: "o8", name: "Feta", price: 500, maxQuantity: 150 },
            ],
          },
        ],
      },
      { id: "p1", name: "Old pie", price: 9000, categoryId: "c5", available: false },
      { id: "x1", name: "Ghost", price: 1, categoryId: "nope", available: true },
      { id: "x2", name: "Homeless", price: 1, available: true },
    ],
  };
}

function json(route, status, body) {
  return route.fulfill({
    status,
    contentType: "application/json",
    body: body === undefined ? "" : typeof body === "string" ? body : JSON.stringify(body),
  });
}

// Answers /local/ and /api/v1/ calls of `page` from `state`; a handler under
// "METHOD /path" takes precedence. Every call is recorded in `calls`.
export async function mockService(page, init = {}) {
  const state = { local: PAIRED, org: ORG, menu: menu(), handlers: {}, ...init };
  const calls = [];
  await page.route(/^http:\/\/127\.0\.0\.1:\d+\/(local|api\/v1)\//, async (route) => {
    const req = route.request();
    const u = new URL(req.url());
    const key = `${req.method()} ${u.pathname}`;
    calls.push({ key, body: req.postData(), query: u.search });
    const handler = state.handlers[key];
    if (handler) return handler(route, req);
    if (key === "GET /local/state") return json(route, 200, state.local);
    if (key === "GET /api/v1/organization") return json(route, 200, state.org);
    if (key === "GET /api/v1/menu") return json(route, 200, state.menu);
    return route.continue();
  });
  return { state, calls, count: (key) => calls.filter((c) => c.key === key).length };
}

// Order, session and payment calls on top of mockService: the order "o1", one
// payment per provider with the id "pay-" + provider, created with status
// `created` and a checkout address, then polled with the status in
// `status[provider]` (open while unset). The order fetch after payment
// brings the number 17.
export function mockPayments(svc, { providers = ["PAYME", "CLICK"], created = "NEW" } = {}) {
  const pay = { status: {} };
  const order = { id: "o1", totalAmount: 25000 };
  const h = svc.state.handlers;
  h["POST /api/v1/orders"] = (route) => json(route, 200, order);
  h["POST /api/v1/sessions"] = (route) => json(route, 200, { enabledPaymentMethods: providers });
  h["POST /api/v1/payments"] = (route, req) => {
    const { provider } = JSON.parse(req.postData());
    return json(route, 200, { id: `pay-${provider}`, status: created, checkoutUrl: `https://pay.example/${provider}` });
  };
  for (const p of providers) {
    h[`GET /api/v1/payments/pay-${p}`] = (route) => json(route, 200, { id: `pay-${p}`, status: pay.status[p] || "NEW" });
  }
  h["GET /api/v1/orders/o1"] = (route) => json(route, 200, { ...order, number: 17 });
  h["POST /api/v1/orders/o1/cancel"] = (route) => json(route, 200, {});
  return pay;
}

// A call the page makes now: route handlers run in the order the page sent
// its requests, so once the fence is answered every call sent before it is
// in `svc.calls`. Gives the calls up to and including the fence.
export async function fence(page, svc) {
  const mark = `?${Math.random().toString(36).slice(2)}`;
  await page.evaluate((m) => fetch(`/local/fence${m}`).then((r) => r.text()), mark);
  const at = svc.calls.findIndex((c) => c.key === "GET /local/fence" && c.query === mark);
  if (at < 0) throw new Error("the fence was not recorded");
  return svc.calls.slice(0, at + 1);
}

// Keeps the next `key` call (say "GET /api/v1/orders/o1") waiting; the
// returned function lets it go on to its handler, which answers from the
// state at that moment.
export function hold(svc, key) {
  const handler = svc.state.handlers[key];
  let release;
  const gate = new Promise((r) => (release = r));
  svc.state.handlers[key] = async (route, req) => {
    svc.state.handlers[key] = handler;
    await gate;
    return handler(route, req);
  };
  return release;
}

export { json };
