// The order ticket's body as the page builds it: what the print route
// accepts (no control characters, bounded texts and counts) and what the
// done screen shows, in the guest's language.
import { test } from "node:test";
import assert from "node:assert/strict";
import { ticketBody } from "../../web/js/ticket.js";
import { S } from "../../web/js/state.js";
import { L } from "../../web/js/texts.js";

const plov = { id: 1, name: "Plov", price: 30000 };
const big = { id: 2, name: "Qo\u2018y\u0007 go\u2018shti\n" + "x".repeat(300), price: 1000 };
const extra = { id: 9, name: "Non", price: 2000 };

test("ticket body: lines with options and amounts, the service and the total in the guest\u2019s words", () => {
  S.lang = "ru";
  S.service = "TAKEAWAY";
  S.org = { name: "Oqtepa" };
  const cart = [
    { key: "a", item: plov, qty: 2, mods: [{ opt: extra, qty: 2 }] },
    { key: "b", item: big, qty: 150, mods: [] },
  ];
  const body = ticketBody({ number: 347, totalAmount: 68000 }, cart, L.ru);
  assert.equal(body.title, "Oqtepa");
  assert.equal(body.service, L.ru.takeaway);
  assert.equal(body.numberLabel, L.ru.orderNo);
  assert.equal(body.number, "347");
  assert.equal(body.total, "68 000 сум");
  assert.equal(body.note, L.ru.ticketNote);
  assert.deepEqual(body.lines[0], { name: "Plov", options: ["2\u00D7 Non"], qty: 2, amount: "68 000 сум" });
  // A name from the back office loses its control characters and is cut to
  // what the route takes; so is a number.
  const long = body.lines[1];
  assert.ok(
    Array.from(long.name).every((c) => c.codePointAt(0) >= 0x20),
    long.name
  );
  assert.ok(long.name.startsWith("Qo\u2018y  go\u2018shti"));
  assert.equal(Array.from(long.name).length, 120);
  assert.ok(long.name.endsWith("\u2026"));
  assert.equal(Array.from(ticketBody({ number: "9".repeat(500) }, [], L.en).number).length, 20);
});

test("ticket body: at most 100 lines, each with a quantity the route accepts", () => {
  S.service = "DINE_IN";
  const cart = Array.from({ length: 130 }, (_, i) => ({ key: String(i), item: plov, qty: i === 0 ? 5000 : 1, mods: [] }));
  const body = ticketBody({ number: "1", totalAmount: 0 }, cart, L.uz);
  assert.equal(body.service, L.uz.dineIn);
  assert.equal(body.lines.length, 100);
  assert.equal(body.lines[0].qty, 999);
});
