// Start-up and the data every visit needs: the kiosk's state, its
// organization and the menu, fetched again on a timer. Below the screens:
// they load through it, and it shows them only through the navigator.
import { api, refreshLocal } from "./api.js";
import { visibleCats } from "./catalog.js";
import { idText } from "./format.js";
import { go } from "./nav.js";
import { sheetOpen } from "./screen.js";
import { S, T } from "./state.js";
import { BOOT_RETRY_MS } from "./timing.js";

export function boot() {
  refreshLocal()
    .then(function (st) {
      if (!st.paired) go("pair");
      else start();
    })
    .catch(function () {
      setTimeout(boot, BOOT_RETRY_MS);
    });
}

export function start() {
  const org = api("GET", "/api/v1/organization").then(
    function (o) {
      S.org = o;
    },
    function () {}
  );
  return Promise.all([org, loadMenu()]).then(function () {
    // Box pairing can call start twice; only the first may take the
    // kiosk from the pairing or boot screen, never a guest's visit.
    if (S.local && S.local.paired && (S.screen === "boot" || S.screen === "pair")) go("welcome");
  });
}

// The last menu reply as text: an unchanged reply keeps the menu record, so
// the next guest gets the last menu screen brought up to date, not a new one.
let menuText = null;

export function loadMenu() {
  return api("GET", "/api/v1/menu").then(
    function (m) {
      const text = JSON.stringify(m);
      if (S.menu === null || text !== menuText) S.menu = m;
      menuText = text;
      S.menuErr = "";
      const cats = visibleCats(S.menu);
      if (S.cat === null || !cats.some((c) => idText(c.id) === S.cat)) {
        S.cat = cats.length ? idText(cats[0].id) : null;
      }
    },
    function (e) {
      S.menuErr = (e && e.message) || T().genericError;
    }
  );
}

// The timed menu refresh: only where the guest is not in the middle of
// something (the welcome screen, the menu without a sheet).
export function refreshTick() {
  if (!S.local || !S.local.paired) return;
  const onMenu = S.screen === "menu" && !sheetOpen();
  if (S.screen !== "welcome" && !onMenu) return;
  loadMenu().then(function () {
    if (S.screen === "menu" && !sheetOpen()) go("menu", true);
  });
}
