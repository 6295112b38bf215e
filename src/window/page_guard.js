// Runs in every document of the kiosk window before the page's own scripts:
// keeps browser menus, shortcuts, reloading and zooming from acting, and
// tells the page it is inside the kiosk window. Leaves nothing else global.
(() => {
  // With Ctrl held: print, find, open, save, view source, reload, new or
  // close tab or window, zoom.
  const ctrlKeys = new Set(["p", "f", "g", "j", "h", "s", "o", "u", "r", "n", "t", "w", "+", "-", "=", "0"]);
  // With or without any modifier: find again, reload, caret browsing, full
  // screen, developer tools, history.
  const anyKeys = new Set(["f3", "f5", "f7", "f11", "f12", "browserback", "browserforward"]);

  document.addEventListener("contextmenu", (e) => e.preventDefault(), true);

  document.addEventListener(
    "keydown",
    (e) => {
      const key = typeof e.key === "string" ? e.key.toLowerCase() : "";
      if ((e.ctrlKey && ctrlKeys.has(key)) || anyKeys.has(key)) e.preventDefault();
    },
    true
  );

  document.addEventListener(
    "wheel",
    (e) => {
      if (e.ctrlKey) e.preventDefault();
    },
    { capture: true, passive: false }
  );

  window.__OVRIN_WINDOWS__ = true;
})();
