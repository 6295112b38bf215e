// The kiosk page's start: wires the modules of js/ together and starts them.
// A screen is drawn from the state record `S` and mounted whole; only the
// menu (which brings the screen on hand up to date) and the pairing
// screen's code field and message change in place. This file is the one
// module that knows every screen: it registers each screen's entry with
// the navigator (js/nav.js), and screens reach one another only through
// `go`, so every module in js/ imports only modules below it.
import { whenUnpaired } from "./js/api.js";
import { showMenu } from "./js/menu.js";
import { register } from "./js/nav.js";
import { showPairing } from "./js/pairing.js";
import { placeOrder } from "./js/payment.js";
import { listenForScreens, toast } from "./js/screen.js";
import { boot, refreshTick } from "./js/session.js";
import { S, T } from "./js/state.js";
import { IDLE_CHECK_MS, MENU_REFRESH_MS } from "./js/timing.js";
import { idleTick, showWelcome, touched } from "./js/welcome.js";

register("pair", showPairing);
register("welcome", showWelcome);
register("menu", showMenu);
register("pay", placeOrder);

whenUnpaired(showPairing);
setInterval(refreshTick, MENU_REFRESH_MS);
touched();
for (const type of ["pointerdown", "keydown", "wheel"]) {
  document.addEventListener(type, touched, { capture: true, passive: true });
}
setInterval(idleTick, IDLE_CHECK_MS);
listenForScreens();
window.addEventListener("offline", function () {
  toast(T().offline);
});
document.documentElement.lang = S.lang;
boot();
