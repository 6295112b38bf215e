// The kiosk page: every screen is rebuilt from the state record `S` and put on
// screen whole; nothing is patched in place. This file only wires the parts
// together and starts them (the modules are in js/).
import { whenUnpaired } from "./js/api.js";
import { showPairing } from "./js/pairing.js";
import { listenForScreens, toast } from "./js/screen.js";
import { boot, refreshTick } from "./js/session.js";
import { S, T } from "./js/state.js";
import { IDLE_CHECK_MS, MENU_REFRESH_MS } from "./js/timing.js";
import { idleTick, touched } from "./js/welcome.js";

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
