// The "paired kiosk" fixture: the stand-in back office, the real kiosk
// service paired to it by code, and a browser, started before a file's tests
// and stopped after them.
import { before, after } from "node:test";
import { startDevcloud, startOvrin, launchBrowser, pairByCode } from "./harness.mjs";

// Registers the set-up and tear-down; `use` receives { cloud, kiosk, browser }
// once they are up.
export function usePairedKiosk(use) {
  const env = {};
  before(async () => {
    env.cloud = await startDevcloud();
    env.kiosk = await startOvrin({ cloud: env.cloud.url });
    await pairByCode(env.kiosk, env.cloud.codes[0]);
    env.browser = await launchBrowser();
    use(env);
  });
  after(async () => {
    await env.browser?.close();
    await env.kiosk?.stop();
    await env.cloud?.stop();
  });
}
