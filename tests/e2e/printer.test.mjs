// The order ticket from the guest's side: a paid order's ticket reaches the
// stand-in printer once, and a printer that is off or never reads changes
// nothing of the done screen or its return to the welcome screen.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {
  BUILD_DIR,
  launchBrowser,
  newPage,
  pairByCode,
  pauseClock,
  runUntil,
  startDevcloud,
  startOvrin,
  until,
  waitScreen,
  onScreen,
  PORTRAIT,
} from "./lib/harness.mjs";
import { addButton, card, cartButton, greeting, heading, serviceButton, sheet, staffCorner, toPayButton } from "./lib/find.mjs";

const STANDIN = path.join(BUILD_DIR, "tools", "devcloud", "ovrin-printer-standin");

let cloud;
let browser;
const children = [];

before(async () => {
  cloud = await startDevcloud();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await cloud?.stop();
  for (const c of children) c.kill("SIGKILL");
});

// The stand-in printer on a free port; gives its address and its folder of tickets.
async function startPrinter(args = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "ovrin-e2e-tickets-"));
  const child = spawn(STANDIN, ["--dir", dir, "--listen", "127.0.0.1:0", ...args], { stdio: ["ignore", "pipe", "ignore"] });
  children.push(child);
  const line = await new Promise((resolve, reject) => {
    const rl = readline.createInterface({ input: child.stdout });
    rl.on("line", (l) => l.startsWith("printer listening on ") && resolve(l));
    child.on("exit", (code) => reject(new Error(`stand-in printer ended (${code})`)));
  });
  return { address: line.split(" ").pop(), tickets: () => fs.readdirSync(dir).filter((f) => f.endsWith(".png")) };
}

// A port nobody listens on: a printer that is off.
async function closedPort() {
  const net = await import("node:net");
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return `tcp://127.0.0.1:${port}`;
}

async function guestPays(page) {
  await greeting(page).click();
  await serviceButton(page).click();
  await waitScreen(page, "menu");
  await card(page, "Ayron").click();
  await addButton(page).click();
  await cartButton(page).click();
  await toPayButton(sheet(page)).click();
  await waitScreen(page, "pay.has-qr");
  await runUntil(page, async () => (await onScreen(page, "done").count()) === 1, "the done screen");
}

test("a paid order prints once; a printer that is off, never reads or hangs up leaves the done screen and its 20 s as they are", async () => {
  for (const [label, printer, printed] of [
    ["reads", () => startPrinter(), 1],
    ["never reads", () => startPrinter(["--stall"]), 0],
    ["hangs up mid-ticket", () => startPrinter(["--close-after", "2000", "--faults", "100"]), 0],
    ["off", async () => ({ address: await closedPort(), tickets: () => [] }), 0],
  ]) {
    await cloud.config({ providers: ["PAYME"], paidAfter: 2, paymentOutcome: "PAID", noCheckoutUrl: false });
    const p = await printer();
    const kiosk = await startOvrin({ cloud: cloud.url, env: { OVRIN_PRINTER: p.address } });
    try {
      await pairByCode(kiosk, cloud.codes[0]);
      const page = await newPage(browser, PORTRAIT);
      await page.clock.install();
      const prints = [];
      page.on("response", (r) => r.url().endsWith("/local/print") && prints.push(r.status()));
      await page.goto(kiosk.base + "/");
      await waitScreen(page, "welcome");
      await pauseClock(page); // so the done screen's 20 s are exact
      await guestPays(page);
      await until(() => prints.length === 1, `${label}: the ticket sent`);
      assert.deepEqual(prints, [202], `${label}: queued at once`);
      await page.clock.runFor(19999);
      assert.equal(await onScreen(page, "done").count(), 1, label);
      await page.clock.runFor(1);
      await waitScreen(page, "welcome");
      if (printed) await until(() => p.tickets().length === printed, `${label}: ticket printed`);
      await new Promise((r) => setTimeout(r, 500));
      assert.equal(p.tickets().length, printed, `${label}: tickets`);
      assert.equal(prints.length, 1, `${label}: one ticket an order`);
      assert.deepEqual(page.errors || [], []);
      await page.context().close();
    } finally {
      await kiosk.stop();
    }
  }
});

test("the staff menu offers a test ticket only with a printer, and says whether it went through", async () => {
  for (const [label, printer, toast] of [
    ["none", null, null],
    ["reads", () => startPrinter(), "Sinov cheki chop etildi"],
    ["off", async () => ({ address: await closedPort() }), /^Chek chop etilmadi: /],
  ]) {
    const p = printer && (await printer());
    const kiosk = await startOvrin({ cloud: cloud.url, env: p ? { OVRIN_PRINTER: p.address } : {} });
    try {
      await pairByCode(kiosk, cloud.codes[0]);
      const page = await newPage(browser, PORTRAIT);
      await page.goto(kiosk.base + "/");
      await waitScreen(page, "welcome");
      await staffCorner(page).evaluate((el) => {
        for (let i = 0; i < 5; i++) el.click();
      });
      await heading(sheet(page), "Xodim menyusi").waitFor();
      const button = sheet(page).getByRole("button", { name: "Sinov chekini chop etish" });
      assert.equal(await button.count(), toast === null ? 0 : 1, label);
      if (toast !== null) {
        await button.click();
        const shown = page.locator("#toast");
        await until(async () => (await shown.isVisible()) && (await shown.textContent()) !== "", `${label}: toast`, 40000);
        const text = await shown.textContent();
        if (typeof toast === "string") assert.equal(text, toast, label);
        else assert.match(text, toast, label);
      }
      await page.context().close();
    } finally {
      await kiosk.stop();
    }
  }
});
