// The kiosk page: every screen is rebuilt from the state record `S` and put on
// screen whole; nothing is patched in place.
(function () {
  "use strict";

  const LANG_KEY = "ovrin.lang";
  // Pictures on this host can be asked for at a given width.
  const CDN_HOST = "cdn.qarmo.uz";
  const PREFERRED = ["PAYME", "CLICK", "UZUM"];
  const CODE_KEYS = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  const MINUS = "\u2212";
  const TICK = "\u2713";
  // The main heading of a screen whose design draws it as an h2: it keeps the
  // h2's look and is the screen's first-level heading for assistive technology.
  const TOP = { role: "heading", "aria-level": "1" };
  // Symbols that the text next to them already says.
  const DECOR = { "aria-hidden": "true" };

  const L = {
    uz: {
      back: "Orqaga",
      retry: "Qayta urinish",
      yes: "Ha",
      no: "Yo‘q",
      close: "Yopish",
      startOver: "Boshidan",
      offline: "Internet bilan aloqa yo‘q",
      genericError: "Xatolik yuz berdi. Qayta urinib ko‘ring.",
      sum: "so‘m",
      pairHint: "Qarmo panelida: Sozlamalar → Ilovalar → Ovrin → «Kiosk qo‘shish». Chiqqan 6 belgili kodni kiriting.",
      pair: "Ulash",
      tesvoPairing: "Tesvo orqali ulanmoqda…",
      tesvoFailed: "Tesvo orqali ulanmadi",
      tesvoHint: "Qarmo → Sozlamalar → Tesvo’da Ovrin shu kompyuterga qo‘yilgan va yoqilganini tekshiring.",
      menuLoading: "Menyu yuklanmoqda…",
      menuFailed: "Menyuni yuklab bo‘lmadi",
      menuEmpty: "Menyu hali tayyor emas",
      outOfStock: "Tugadi",
      startOverAsk: "Savatcha tozalanib, bosh ekranga qaytiladi. Davom etasizmi?",
      add: "Savatchaga qo‘shish",
      required: "majburiy",
      upTo: n => n + " tagacha",
      chooseRequired: "Majburiy tanlovni belgilang",
      kcal: "kkal",
      portion: "g",
      cart: "Savatcha",
      cartEmpty: "Savatchangiz bo‘sh",
      cartEmptyHint: "Menyudan taom tanlang",
      total: "Jami",
      toPay: "To‘lovga o‘tish",
      items: n => n + " ta taom",
      creatingOrder: "Buyurtma rasmiylashtirilmoqda…",
      orderFailed: "Buyurtmani yuborib bo‘lmadi",
      amountDue: "To‘lash kerak",
      scan: "Telefoningiz bilan QR kodni skanerlang",
      scanHint: "Kamera bilan skanerlang va to‘lovni telefoningizda yakunlang. Ekran o‘zi yangilanadi.",
      waiting: "To‘lov kutilmoqda…",
      preparing: "To‘lov tayyorlanmoqda…",
      cancel: "Bekor qilish",
      cancelAsk: "To‘lovni bekor qilasizmi? Buyurtma ham bekor bo‘ladi.",
      payCancelled: "To‘lov bekor qilindi",
      payFailed: "To‘lov amalga oshmadi",
      payRetryHint: "Pul yechilmadi. Qayta urinib ko‘ring.",
      noMethods: "To‘lov usullari sozlanmagan. Xodimga murojaat qiling.",
      thanks: "Rahmat! Buyurtma qabul qilindi",
      orderNo: "Buyurtma raqami",
      doneDineIn: "Joy tanlab o‘tiring — buyurtmangiz tayyor bo‘lganda chaqiramiz.",
      doneTakeaway: "Buyurtmangiz tayyor bo‘lganda kassadan oling.",
      newOrder: "Yangi buyurtma",
      welcome: "Xush kelibsiz!",
      tap: "Buyurtma berish uchun ekranga teging",
      where: "Qayerda tanovul qilasiz?",
      dineIn: "Zalda",
      dineInSub: "Buyurtma zalda tanovul qilish uchun",
      takeaway: "Olib ketish",
      takeawaySub: "Buyurtma o‘zingiz bilan olib ketiladi",
      staff: "Xodim menyusi",
      device: "Kiosk",
      restaurant: "Restoran",
      branch: "Filial",
      version: "Versiya",
      via: "Ulanish",
      viaTesvo: "Tesvo (kodsiz)",
      viaCode: "Kod bilan",
      reloadMenu: "Menyuni yangilash",
      reload: "Sahifani yangilash",
      unpair: "Kioskni uzish",
      unpairAsk: "Kiosk uziladi va ulash ekraniga qaytadi. Davom etasizmi?",
      exit: "Ilovani yopish",
      stillHere: "Hali shu yerdamisiz?",
      continue: "Davom etish",
    },
    ru: {
      back: "Назад",
      retry: "Повторить",
      yes: "Да",
      no: "Нет",
      close: "Закрыть",
      startOver: "Сначала",
      offline: "Нет связи с интернетом",
      genericError: "Произошла ошибка. Попробуйте ещё раз.",
      sum: "сум",
      pairHint: "В панели Qarmo: Настройки → Приложения → Ovrin → «Добавить киоск». Введите 6-значный код.",
      pair: "Подключить",
      tesvoPairing: "Подключение через Tesvo…",
      tesvoFailed: "Не удалось подключиться через Tesvo",
      tesvoHint: "Проверьте в Qarmo → Настройки → Tesvo, что Ovrin установлен на этот компьютер и включён.",
      menuLoading: "Загрузка меню…",
      menuFailed: "Не удалось загрузить меню",
      menuEmpty: "Меню ещё не готово",
      outOfStock: "Нет в наличии",
      startOverAsk: "Корзина очистится, вернёмся на главный экран. Продолжить?",
      add: "Добавить в корзину",
      required: "обязательно",
      upTo: n => "до " + n,
      chooseRequired: "Выберите обязательные опции",
      kcal: "ккал",
      portion: "г",
      cart: "Корзина",
      cartEmpty: "Корзина пуста",
      cartEmptyHint: "Выберите блюда из меню",
      total: "Итого",
      toPay: "Перейти к оплате",
      items: n => n + " поз.",
      creatingOrder: "Оформляем заказ…",
      orderFailed: "Не удалось отправить заказ",
      amountDue: "К оплате",
      scan: "Отсканируйте QR-код телефоном",
      scanHint: "Наведите камеру и завершите оплату в телефоне. Экран обновится сам.",
      waiting: "Ожидание оплаты…",
      preparing: "Готовим оплату…",
      cancel: "Отменить",
      cancelAsk: "Отменить оплату? Заказ тоже будет отменён.",
      payCancelled: "Платёж отменён",
      payFailed: "Платёж не прошёл",
      payRetryHint: "Деньги не списаны. Попробуйте ещё раз.",
      noMethods: "Способы оплаты не настроены. Обратитесь к сотруднику.",
      thanks: "Спасибо! Заказ принят",
      orderNo: "Номер заказа",
      doneDineIn: "Присаживайтесь — позовём, когда заказ будет готов.",
      doneTakeaway: "Заберите заказ на кассе, когда он будет готов.",
      newOrder: "Новый заказ",
      welcome: "Добро пожаловать!",
      tap: "Коснитесь экрана, чтобы сделать заказ",
      where: "Где будете есть?",
      dineIn: "В зале",
      dineInSub: "Заказ для зала",
      takeaway: "С собой",
      takeawaySub: "Заказ с собой",
      staff: "Меню сотрудника",
      device: "Киоск",
      restaurant: "Ресторан",
      branch: "Филиал",
      version: "Версия",
      via: "Подключение",
      viaTesvo: "Tesvo (без кода)",
      viaCode: "По коду",
      reloadMenu: "Обновить меню",
      reload: "Перезагрузить страницу",
      unpair: "Отключить киоск",
      unpairAsk: "Киоск отключится и вернётся на экран подключения. Продолжить?",
      exit: "Закрыть приложение",
      stillHere: "Вы ещё здесь?",
      continue: "Продолжить",
    },
    en: {
      back: "Back",
      retry: "Try again",
      yes: "Yes",
      no: "No",
      close: "Close",
      startOver: "Start over",
      offline: "No internet connection",
      genericError: "Something went wrong. Please try again.",
      sum: "UZS",
      pairHint: "In the Qarmo panel: Settings → Apps → Ovrin → “Add kiosk”. Enter the 6-character code.",
      pair: "Connect",
      tesvoPairing: "Connecting via Tesvo…",
      tesvoFailed: "Couldn’t connect via Tesvo",
      tesvoHint: "Check in Qarmo → Settings → Tesvo that Ovrin is placed on this computer and enabled.",
      menuLoading: "Loading menu…",
      menuFailed: "Couldn’t load the menu",
      menuEmpty: "Menu isn’t ready yet",
      outOfStock: "Sold out",
      startOverAsk: "The cart will be cleared and you’ll return to the start. Continue?",
      add: "Add to cart",
      required: "required",
      upTo: n => "up to " + n,
      chooseRequired: "Please choose the required options",
      kcal: "kcal",
      portion: "g",
      cart: "Your order",
      cartEmpty: "Your cart is empty",
      cartEmptyHint: "Pick something from the menu",
      total: "Total",
      toPay: "Go to payment",
      items: n => (n === 1 ? "1 item" : n + " items"),
      creatingOrder: "Placing your order…",
      orderFailed: "Couldn’t place the order",
      amountDue: "Amount due",
      scan: "Scan the QR code with your phone",
      scanHint: "Point your camera and finish paying on your phone. This screen updates by itself.",
      waiting: "Waiting for payment…",
      preparing: "Preparing payment…",
      cancel: "Cancel",
      cancelAsk: "Cancel the payment? The order will be cancelled too.",
      payCancelled: "Payment cancelled",
      payFailed: "Payment failed",
      payRetryHint: "You were not charged. Please try again.",
      noMethods: "No payment methods set up. Please ask the staff.",
      thanks: "Thank you! Order received",
      orderNo: "Order number",
      doneDineIn: "Take a seat — we’ll call you when your order is ready.",
      doneTakeaway: "Pick up your order at the counter when it’s ready.",
      newOrder: "New order",
      welcome: "Welcome!",
      tap: "Touch the screen to start your order",
      where: "Where will you be eating?",
      dineIn: "Dine in",
      dineInSub: "Enjoy your meal in the hall",
      takeaway: "Takeaway",
      takeawaySub: "Your order packed to go",
      staff: "Staff menu",
      device: "Kiosk",
      restaurant: "Restaurant",
      branch: "Branch",
      version: "Version",
      via: "Connection",
      viaTesvo: "Tesvo (no code)",
      viaCode: "Pairing code",
      reloadMenu: "Reload menu",
      reload: "Reload page",
      unpair: "Disconnect kiosk",
      unpairAsk: "The kiosk will disconnect and return to the pairing screen. Continue?",
      exit: "Close app",
      stillHere: "Are you still there?",
      continue: "Continue",
    },
  };

  // Names that only assistive technology reads (screen readers, switch
  // access): the screens show symbols or nothing in these places.
  const LA = {
    uz: {
      menu: "Menyu",
      payment: "To‘lov",
      codeLabel: "Ulash kodi",
      backspace: "O‘chirish",
      less: "Kamaytirish",
      more: "Ko‘paytirish",
      portions: "Porsiya",
      inCart: "Savatchada",
    },
    ru: {
      menu: "Меню",
      payment: "Оплата",
      codeLabel: "Код подключения",
      backspace: "Стереть",
      less: "Уменьшить",
      more: "Увеличить",
      portions: "Порции",
      inCart: "В корзине",
    },
    en: {
      menu: "Menu",
      payment: "Payment",
      codeLabel: "Pairing code",
      backspace: "Delete",
      less: "Decrease",
      more: "Increase",
      portions: "Portions",
      inCart: "In cart",
    },
  };

  function load(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (e) {
      return null;
    }
  }

  function save(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (e) {
      // A kiosk without storage simply starts in Uzbek next time.
    }
  }

  const S = {
    lang: load(LANG_KEY) || "uz",
    local: null,
    org: null,
    menu: null,
    menuErr: "",
    cat: null,
    cart: [],
    service: "DINE_IN",
    order: null,
    pay: null,
    screen: "boot",
  };

  let toastTimer = null;
  let unauthBusy = false;
  let pollTimer = null;
  let doneTimer = null;
  let staffTaps = 0;
  let staffDeadline = 0;
  let lastTouch = Date.now();
  let idleAsked = false;
  // What is in front of the guest: changes when another screen is shown or a
  // sheet opens or closes, not when the one in front is redrawn.
  let view = 0;
  let mountedScreen = null;
  // The view that the first tap of the current run of quick taps landed on.
  let tapView = 0;

  const appEl = document.getElementById("app");
  const modalEl = document.getElementById("modal");
  const toastEl = document.getElementById("toast");
  const sayEl = document.getElementById("say");

  function T() {
    return Object.prototype.hasOwnProperty.call(L, S.lang) ? L[S.lang] : L.uz;
  }

  function TA() {
    return Object.prototype.hasOwnProperty.call(LA, S.lang) ? LA[S.lang] : LA.uz;
  }

  // True when the system asks for less motion: scrolls jump instead of gliding.
  function calm() {
    return typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  function arr(v) {
    return Array.isArray(v) ? v : [];
  }

  function num(v) {
    const n = Number(v);
    return Number.isFinite(n) ? n : 0;
  }

  function idText(v) {
    return v === null || v === undefined ? "" : String(v);
  }

  // ---- elements ----

  function h(tag, attrs, kids) {
    const el = document.createElement(tag);
    if (attrs) {
      for (const key of Object.keys(attrs)) {
        const v = attrs[key];
        if (v === null || v === undefined || v === false) continue;
        if (key === "class") el.className = v;
        else if (key === "text") el.textContent = String(v);
        else if (key.startsWith("on")) el.addEventListener(key.slice(2), v);
        else el.setAttribute(key, v === true ? "" : String(v));
      }
    }
    if (kids) {
      for (const kid of kids) {
        if (kid === null || kid === undefined || kid === false) continue;
        el.append(typeof kid === "object" ? kid : document.createTextNode(String(kid)));
      }
    }
    return el;
  }

  // Focus follows the guest's place across redraws: elements that a redraw
  // builds anew carry the same `data-fk` key, so the new one takes the focus
  // of the old. A key names its parent by its part before the last ":", the
  // next best place when the element itself is gone (a removed cart line).
  function tryFocus(el) {
    if (!el) return false;
    el.focus({ preventScroll: true });
    return document.activeElement === el;
  }

  function refocus(root, key) {
    const keyed = root.querySelectorAll("[data-fk]");
    for (let k = key; k; k = k.includes(":") ? k.slice(0, k.lastIndexOf(":")) : "") {
      for (const el of keyed) {
        if (el.getAttribute("data-fk") === k && tryFocus(el)) return true;
      }
    }
    return false;
  }

  // The first-level heading of a screen, or the heading of a sheet: where
  // focus goes when a screen or sheet comes up, so that a screen reader
  // starts reading there. Focusable by script only: no ring, no tab stop.
  function headingOf(root) {
    return root.querySelector('h1, [role="heading"][aria-level="1"]') || root.querySelector("h2");
  }

  function focusHeading(root) {
    const head = headingOf(root);
    if (!head) return false;
    head.setAttribute("tabindex", "-1");
    return tryFocus(head);
  }

  function focusKey() {
    const el = document.activeElement;
    return el && el.getAttribute ? el.getAttribute("data-fk") : null;
  }

  function mount(node) {
    const fresh = S.screen !== mountedScreen;
    if (fresh) {
      mountedScreen = S.screen;
      view += 1;
    }
    const active = document.activeElement;
    const onBody = !active || active === document.body;
    const inApp = !onBody && appEl.contains(active);
    const key = inApp ? focusKey() : null;
    const oldText = inApp && active === headingOf(appEl) ? appEl.textContent : null;
    appEl.replaceChildren(node);
    // An open sheet keeps the focus; a redraw of the same screen takes it only
    // when the focused element went with the old tree.
    if (!modalEl.hidden || !(inApp || (onBody && fresh))) return;
    if (!fresh && key && refocus(appEl, key)) return;
    // A redraw that changes nothing (the box pairing view while it polls) is
    // not read out again.
    if (!fresh && oldText !== null && appEl.textContent === oldText) return;
    focusHeading(appEl);
  }

  // One polite live region for everything that is said aloud: screens are
  // rebuilt whole, and a live region built with its text is not read.
  // Each call is read once, even when the text is the same as the last.
  function announce(text) {
    if (text) sayEl.replaceChildren(document.createTextNode(text));
  }

  // Joins texts into one announcement, each ending as a sentence.
  function sentences(parts) {
    return parts
      .filter(Boolean)
      .map((p) => (/[.!?\u2026]$/.test(p) ? p : p + "."))
      .join(" ");
  }

  function toast(text) {
    toastEl.textContent = text;
    toastEl.hidden = false;
    announce(text);
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () {
      toastTimer = null;
      toastEl.hidden = true;
    }, 3500);
  }

  // What had the focus when the modal layer opened; it gets it back on close.
  let modalOpener = null;
  let modalOpenerKey = null;

  // Every sheet is a modal dialog named by its heading.
  function asDialog(node) {
    node.setAttribute("role", "dialog");
    node.setAttribute("aria-modal", "true");
    const head = node.querySelector("h2");
    if (head) {
      head.id = "modal-title";
      node.setAttribute("aria-labelledby", "modal-title");
    }
    return node;
  }

  function openModal(node) {
    view += 1;
    if (modalEl.hidden) {
      const active = document.activeElement;
      modalOpener = active && active !== document.body ? active : null;
      modalOpenerKey = focusKey();
    }
    modalEl.replaceChildren(asDialog(node));
    modalEl.hidden = false;
    modalEl.onclick = function (e) {
      if (e.target === modalEl) closeModal();
    };
    focusHeading(modalEl) || tryFocus(focusables(modalEl)[0]);
  }

  function closeModal() {
    if (modalEl.hidden) return;
    view += 1;
    modalEl.hidden = true;
    modalEl.replaceChildren();
    const opener = modalOpener;
    const key = modalOpenerKey;
    modalOpener = null;
    modalOpenerKey = null;
    const active = document.activeElement;
    // Focus left with the sheet: give it back to what opened the sheet, or
    // to its stand-in when a redraw replaced it meanwhile.
    if (active && active !== document.body && !modalEl.contains(active)) return;
    if (opener && opener.isConnected && tryFocus(opener)) return;
    if (key && refocus(appEl, key)) return;
    focusHeading(appEl);
  }

  // Shows a sheet again after a change made in it: the guest is still on the
  // same sheet, so quick taps on its steppers all count.
  function redrawModal(node) {
    const key = modalEl.contains(document.activeElement) ? focusKey() : null;
    modalEl.replaceChildren(asDialog(node));
    if (key && refocus(modalEl, key)) return;
    focusHeading(modalEl);
  }

  function focusables(root) {
    return Array.from(root.querySelectorAll("button, input, [tabindex]")).filter(
      (el) => !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0
    );
  }

  // Keyboard in an open sheet: Escape does what a tap on the backdrop does,
  // and Tab goes round inside the sheet.
  function modalKeys(e) {
    if (modalEl.hidden) return;
    if (e.key === "Escape") {
      e.preventDefault();
      closeModal();
      return;
    }
    if (e.key !== "Tab") return;
    const list = focusables(modalEl);
    const active = document.activeElement;
    if (!list.length) {
      e.preventDefault();
      return;
    }
    const first = list[0];
    const last = list[list.length - 1];
    if (e.shiftKey && (active === first || !list.includes(active))) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (active === last || !modalEl.contains(active))) {
      e.preventDefault();
      first.focus();
    }
  }

  function confirmBox(text, onYes) {
    const t = T();
    openModal(
      h("div", { class: "sheet" }, [
        h("div", { class: "content" }, [h("h2", { text: text })]),
        h("div", { class: "foot" }, [
          h("button", { class: "btn ghost", text: t.no, onclick: closeModal }),
          h("button", {
            class: "btn primary big",
            text: t.yes,
            onclick: function () {
              closeModal();
              onYes();
            },
          }),
        ]),
      ])
    );
  }

  function langChips(rerender) {
    const names = [
      ["uz", "O\u2018zbekcha"],
      ["ru", "Русский"],
      ["en", "English"],
    ];
    return h(
      "div",
      { class: "langs" },
      names.map(function (pair) {
        return h("button", {
          class: pair[0] === S.lang ? "chip on" : "chip",
          text: pair[1],
          // Each name in its own language, so that a screen reader says it right.
          lang: pair[0],
          "aria-pressed": pair[0] === S.lang ? "true" : "false",
          "data-fk": "lang:" + pair[0],
          onclick: function (e) {
            e.stopPropagation();
            S.lang = pair[0];
            save(LANG_KEY, pair[0]);
            document.documentElement.lang = pair[0];
            rerender();
          },
        });
      })
    );
  }

  // ---- formatting ----

  function money(v) {
    let n = typeof v === "number" ? v : v === null || v === undefined || v === "" ? 0 : Number(v);
    if (!Number.isFinite(n)) n = 0;
    const r = Math.round(n);
    const digits = String(Math.abs(r)).replace(/\B(?=(\d{3})+(?!\d))/g, " ");
    return (r < 0 ? "-" : "") + digits + " " + T().sum;
  }

  // "label · amount" as one run of text: a narrow button may move the amount
  // to the next line but never splits it.
  function labelWithAmount(label, v) {
    return h("span", null, [label + " \u00B7 ", h("span", { class: "amt", text: money(v) })]);
  }

  // Every redraw asks again for the same few hundred addresses.
  const thumbCache = new Map();

  function thumb(src, width) {
    if (!src) return "";
    const key = width + " " + src;
    let out = thumbCache.get(key);
    if (out === undefined) {
      out = thumbOf(String(src), width);
      if (thumbCache.size > 5000) thumbCache.clear();
      thumbCache.set(key, out);
    }
    return out;
  }

  function thumbOf(src, width) {
    let u;
    try {
      u = new URL(src);
    } catch (e) {
      return src;
    }
    if (u.hostname === CDN_HOST && !u.searchParams.has("w")) {
      // Appended by hand so the rest of the query keeps its own encoding.
      const q = u.search ? u.search.slice(1) + "&" : "";
      u.search = "?" + q + "w=" + width;
    }
    return u.href;
  }

  function initial(name) {
    const s = (name ? String(name) : "?").trim();
    if (!s) return "";
    return String.fromCodePoint(s.codePointAt(0)).toUpperCase();
  }

  // ---- the local service ----

  function api(method, path, body) {
    const opts = { method: method };
    if (body !== undefined) {
      opts.headers = { "Content-Type": "application/json" };
      opts.body = JSON.stringify(body);
    }
    return fetch(path, opts).then(function (res) {
      return res.text().then(function (text) {
        let obj = {};
        if (text) {
          try {
            const v = JSON.parse(text);
            if (v !== null && typeof v === "object") obj = v;
          } catch (e) {
            obj = {};
          }
        }
        if (res.status >= 200 && res.status <= 299) return obj;
        const msg = obj.message !== undefined && obj.message !== null && obj.message !== "" ? String(obj.message) : T().genericError;
        const err = new Error(msg);
        err.status = res.status;
        if (res.status === 401) onUnauthorized();
        throw err;
      });
    });
  }

  function refreshLocal() {
    return api("GET", "/local/state").then(function (st) {
      S.local = st;
      return st;
    });
  }

  function onUnauthorized() {
    if (unauthBusy) return;
    unauthBusy = true;
    refreshLocal().then(
      function (st) {
        unauthBusy = false;
        if (!st.paired) showPairing();
      },
      function () {
        unauthBusy = false;
      }
    );
  }

  function boot() {
    refreshLocal()
      .then(function (st) {
        if (!st.paired) showPairing();
        else start();
      })
      .catch(function () {
        setTimeout(boot, 2000);
      });
  }

  function start() {
    const org = api("GET", "/api/v1/organization").then(
      function (o) {
        S.org = o;
      },
      function () {}
    );
    return Promise.all([org, loadMenu()]).then(function () {
      // Box pairing can call start twice; only the first may take the
      // kiosk from the pairing or boot screen, never a guest's visit.
      if (S.local && S.local.paired && (S.screen === "boot" || S.screen === "pair")) showWelcome();
    });
  }

  function loadMenu() {
    return api("GET", "/api/v1/menu").then(
      function (m) {
        S.menu = m;
        S.menuErr = "";
        const cats = visibleCats();
        if (S.cat === null || !cats.some((c) => idText(c.id) === S.cat)) {
          S.cat = cats.length ? idText(cats[0].id) : null;
        }
      },
      function (e) {
        S.menuErr = (e && e.message) || T().genericError;
      }
    );
  }

  function refreshTick() {
    if (!S.local || !S.local.paired) return;
    const onMenu = S.screen === "menu" && modalEl.hidden;
    if (S.screen !== "welcome" && !onMenu) return;
    loadMenu().then(function () {
      if (S.screen === "menu" && modalEl.hidden) renderMenu(true);
    });
  }

  // ---- pairing ----

  function showPairing() {
    S.screen = "pair";
    closeModal();
    // An unpaired kiosk cannot follow a payment any more; stop its poll so
    // that its refusals do not redraw this screen every 3 seconds.
    if (S.pay) {
      stopPoll();
      S.pay = null;
    }
    if (S.local && S.local.tesvo) {
      showTesvoPairing();
      return;
    }
    const t = T();
    const ta = TA();
    let code = "";
    const field = h("input", {
      class: "code",
      maxlength: 6,
      autocomplete: "off",
      spellcheck: "false",
      inputmode: "text",
      "aria-label": ta.codeLabel,
      "aria-describedby": "pair-hint pair-err",
    });
    const errLine = h("div", { class: "err", id: "pair-err", "aria-live": "polite" });
    const submitBtn = h("button", { class: "btn primary big block", text: t.pair, onclick: submit });

    function setCode(c) {
      code = c;
      field.value = c;
    }

    field.addEventListener("input", function () {
      setCode(
        field.value
          .toUpperCase()
          .replace(/[^A-Z0-9]/g, "")
          .slice(0, 6)
      );
    });
    field.addEventListener("keydown", function (e) {
      if (e.key === "Enter") submit();
    });

    function submit() {
      // Enter while a code is on its way is ignored, like the disabled button.
      if (submitBtn.disabled) return;
      if (code.length < 6) {
        errLine.textContent = t.pairHint;
        return;
      }
      submitBtn.disabled = true;
      errLine.textContent = "";
      api("POST", "/local/pair", { code: code }).then(
        function (st) {
          S.local = st;
          start();
        },
        function (e) {
          submitBtn.disabled = false;
          errLine.textContent = e.message || t.genericError;
        }
      );
    }

    const keys = CODE_KEYS.split("").map(function (ch) {
      return h("button", {
        text: ch,
        onclick: function () {
          if (code.length < 6) setCode(code + ch);
        },
      });
    });
    keys.push(
      h("button", {
        class: "wide",
        text: "\u2190",
        "aria-label": ta.backspace,
        onclick: function () {
          setCode(code.slice(0, -1));
        },
      })
    );

    mount(
      h("div", { class: "screen pair" }, [
        h("h1", { text: "Ovrin" }),
        h("div", { class: "muted", id: "pair-hint", text: t.pairHint }),
        field,
        errLine,
        h("div", { class: "kbd" }, keys),
        submitBtn,
        langChips(showPairing),
      ])
    );
    setTimeout(function () {
      field.focus();
    }, 50);
  }

  function showTesvoPairing() {
    const st = S.local || {};
    const t = T();
    if (st.pairing || !st.pairError) {
      mount(h("div", { class: "screen center" }, [h("div", { class: "spin" }), h("h2", { text: t.tesvoPairing, ...TOP })]));
      setTimeout(function () {
        refreshLocal().then(afterTesvo, afterTesvo);
      }, 2000);
      return;
    }
    mount(
      h("div", { class: "screen center" }, [
        h("div", { class: "fail", text: "!", ...DECOR }),
        h("h2", { text: t.tesvoFailed, ...TOP }),
        h("div", { class: "err", text: st.pairError }),
        h("div", { class: "muted", text: t.tesvoHint }),
        h("button", {
          class: "btn primary",
          text: t.retry,
          onclick: function () {
            S.local = Object.assign({}, S.local, { pairing: true, pairError: "" });
            showTesvoPairing();
            api("POST", "/local/tesvo-pair").then(afterTesvo, afterTesvo);
          },
        }),
      ])
    );
  }

  function afterTesvo() {
    if (S.screen !== "pair") return;
    if (S.local && S.local.paired) start();
    else showTesvoPairing();
  }

  // ---- welcome, service choice, staff menu ----

  function showWelcome() {
    S.screen = "welcome";
    S.cart = [];
    S.order = null;
    S.pay = null;
    stopPoll();
    closeModal();
    const t = T();
    const org = S.org;
    const local = S.local || {};
    const name = (org && org.name) || local.orgName || "Ovrin";
    let logo = "";
    if (org) logo = org.logoUrl || (org.brand && org.brand.logoUrl) || "";
    const logoEl = logo
      ? h("img", { class: "logo", src: thumb(logo, 480), alt: "" })
      : h("div", { class: "logo fallback", text: initial(name), ...DECOR });
    mount(
      h("div", { class: "screen welcome", onclick: showService }, [
        // Hidden on purpose: staff find it by knowing where it is; it takes no
        // keyboard focus and assistive technology does not show it to guests.
        h("div", { class: "staff-corner", onclick: staffTap, ...DECOR }),
        h("div", { class: "brand" }, [logoEl, h("h1", { text: name })]),
        h("div", { class: "cta" }, [
          h("h2", { text: t.welcome }),
          // The whole screen takes the touch; for the keyboard and assistive
          // technology the invitation is the button that starts the order.
          h("div", {
            class: "btn primary big pulse",
            text: "\u{1F446}  " + t.tap,
            role: "button",
            tabindex: "0",
            "aria-label": t.tap,
            onkeydown: function (e) {
              if ((e.key === "Enter" || e.key === " ") && !e.repeat) {
                e.preventDefault();
                showService();
              }
            },
          }),
        ]),
        langChips(showWelcome),
      ])
    );
  }

  function staffTap(e) {
    e.stopPropagation();
    const now = Date.now();
    if (now > staffDeadline) {
      staffTaps = 0;
      staffDeadline = now + 3000;
    }
    staffTaps += 1;
    if (staffTaps >= 5) {
      staffTaps = 0;
      showStaff();
    }
  }

  function showService() {
    S.screen = "service";
    const t = T();
    function choose(kind) {
      return function () {
        S.service = kind;
        showMenu();
      };
    }
    mount(
      h("div", { class: "screen service" }, [
        h("h2", { text: t.where, ...TOP }),
        h("div", { class: "svc-row" }, [
          h("button", { class: "svc", onclick: choose("DINE_IN") }, [
            h("div", { class: "ico", text: "\u{1F37D}\uFE0F", ...DECOR }),
            h("b", { text: t.dineIn }),
            h("small", { text: t.dineInSub }),
          ]),
          h("button", { class: "svc", onclick: choose("TAKEAWAY") }, [
            h("div", { class: "ico", text: "\u{1F6CD}\uFE0F", ...DECOR }),
            h("b", { text: t.takeaway }),
            h("small", { text: t.takeawaySub }),
          ]),
        ]),
        h("button", { class: "btn ghost", text: t.back, onclick: showWelcome }),
      ])
    );
  }

  function showStaff() {
    const st = S.local || {};
    const t = T();
    function row(label, value) {
      const v = value === undefined || value === null || value === "" ? "\u2014" : String(value);
      return [h("dt", { text: label }), h("dd", { text: v })];
    }
    const rows = [].concat(
      row(t.restaurant, st.orgName),
      row(t.branch, st.branchName),
      row(t.device, st.deviceName),
      row(t.via, st.tesvo ? t.viaTesvo : t.viaCode),
      row(t.version, st.version)
    );
    const buttons = [
      h("button", {
        class: "btn ghost",
        text: t.reloadMenu,
        onclick: function () {
          closeModal();
          S.menu = null;
          loadMenu().then(function () {
            toast(S.menuErr ? S.menuErr : TICK);
          });
        },
      }),
      !st.tesvo &&
        h("button", {
          class: "btn ghost",
          text: t.unpair,
          onclick: function () {
            confirmBox(t.unpairAsk, function () {
              api("POST", "/local/unpair").then(
                function (reply) {
                  S.local = reply;
                  S.org = null;
                  S.menu = null;
                  showPairing();
                },
                function (e) {
                  toast(e.message);
                }
              );
            });
          },
        }),
      h("button", {
        class: "btn ghost",
        text: t.reload,
        onclick: function () {
          window.location.reload();
        },
      }),
      window.__OVRIN_WINDOWS__ === true &&
        !st.tesvo &&
        h("button", {
          class: "btn ghost",
          text: t.exit,
          onclick: function () {
            api("POST", "/local/exit").catch(function () {});
          },
        }),
      h("button", { class: "btn primary", text: t.close, onclick: closeModal }),
    ];
    openModal(
      h("div", { class: "sheet staff" }, [
        h("div", { class: "content" }, [h("h2", { text: t.staff }), h("dl", null, rows)]),
        h("div", { class: "foot", style: "flex-wrap:wrap" }, buttons),
      ])
    );
  }

  function touched() {
    lastTouch = Date.now();
  }

  function idleTick() {
    if (S.screen !== "menu" && S.screen !== "service") return;
    const idle = Date.now() - lastTouch;
    if (idle > 120000 && !idleAsked) {
      idleAsked = true;
      const t = T();
      openModal(
        h("div", { class: "sheet" }, [
          h("div", { class: "content" }, [h("h2", { text: t.stillHere })]),
          h("div", { class: "foot" }, [
            h("button", {
              class: "btn ghost",
              text: t.startOver,
              onclick: function () {
                idleAsked = false;
                showWelcome();
              },
            }),
            h("button", {
              class: "btn primary big",
              text: t.continue,
              onclick: function () {
                idleAsked = false;
                closeModal();
              },
            }),
          ]),
        ])
      );
    }
    if (idle > 140000 && idleAsked) {
      idleAsked = false;
      showWelcome();
    }
  }

  // ---- menu ----

  function visibleCats() {
    if (!S.menu) return [];
    const used = new Set();
    for (const it of arr(S.menu.items)) {
      if (it && it.categoryId !== undefined && it.categoryId !== null) used.add(idText(it.categoryId));
    }
    return arr(S.menu.categories)
      .filter((c) => c && used.has(idText(c.id)))
      .sort((a, b) => num(a.sortOrder) - num(b.sortOrder));
  }

  function itemsOf(catId) {
    const id = idText(catId);
    return arr(S.menu && S.menu.items)
      .filter((it) => it && it.categoryId !== undefined && it.categoryId !== null && idText(it.categoryId) === id)
      .sort(function (a, b) {
        const av = a.available === true ? 0 : 1;
        const bv = b.available === true ? 0 : 1;
        return av - bv || num(a.sortOrder) - num(b.sortOrder);
      });
  }

  function imageOf(item) {
    if (item.imageUrl) return item.imageUrl;
    const imgs = arr(item.images);
    return imgs.length && imgs[0] ? imgs[0] : "";
  }

  function showMenu() {
    S.screen = "menu";
    if (S.menu === null) {
      mount(
        h("div", { class: "screen center" }, [
          h("h1", { class: "visually-hidden", text: TA().menu }),
          h("div", { class: "spin" }),
          h("div", { text: T().menuLoading }),
        ])
      );
      loadMenu().then(function () {
        if (S.screen === "menu") renderMenu();
      });
      return;
    }
    renderMenu();
  }

  // Keeps `el` in view inside `box` with the least movement, on both axes.
  function scrollIntoBox(box, el) {
    const left = el.offsetLeft;
    const top = el.offsetTop;
    if (left < box.scrollLeft) box.scrollLeft = left;
    else if (left + el.offsetWidth > box.scrollLeft + box.clientWidth) box.scrollLeft = left + el.offsetWidth - box.clientWidth;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + el.offsetHeight > box.scrollTop + box.clientHeight) box.scrollTop = top + el.offsetHeight - box.clientHeight;
  }

  function markCat(id) {
    const rail = appEl.querySelector(".cats");
    if (!rail) return;
    for (const b of rail.children) {
      const on = b.getAttribute("data-id") === id;
      b.classList.toggle("on", on);
      if (on) b.setAttribute("aria-current", "true");
      else b.removeAttribute("aria-current");
      if (on) scrollIntoBox(rail, b);
    }
  }

  function renderMenu(keepScroll) {
    const t = T();
    const cats = visibleCats();
    if (S.menuErr && S.menu === null) {
      mount(
        h("div", { class: "screen center" }, [
          h("div", { class: "fail", text: "!", ...DECOR }),
          h("h2", { text: t.menuFailed, ...TOP }),
          h("div", { class: "muted", text: S.menuErr }),
          h("button", {
            class: "btn primary",
            text: t.retry,
            onclick: function () {
              S.menu = null;
              showMenu();
            },
          }),
          h("button", { class: "btn ghost", text: t.back, onclick: showWelcome }),
        ])
      );
      return;
    }
    if (!cats.length) {
      mount(
        h("div", { class: "screen center" }, [
          h("h2", { text: t.menuEmpty, ...TOP }),
          h("button", { class: "btn ghost", text: t.back, onclick: showWelcome }),
        ])
      );
      return;
    }

    const oldList = keepScroll ? appEl.querySelector(".items") : null;
    const oldRail = keepScroll ? appEl.querySelector(".cats") : null;
    const offset = oldList ? oldList.scrollTop : 0;
    // Sections keep the height they had on screen, so that the browser may
    // skip laying out those out of view (see .sized) without moving anything.
    const heights = new Map();
    const pictures = new Map();
    if (oldList) {
      for (const img of oldList.querySelectorAll(".ph img")) {
        const src = img.getAttribute("src");
        if (!pictures.has(src)) pictures.set(src, []);
        pictures.get(src).push(img);
      }
      for (const sec of oldList.children) {
        heights.set(sec.getAttribute("data-cat") + "#" + sec.getAttribute("data-n"), sec.getBoundingClientRect().height);
      }
    }
    const railLeft = oldRail ? oldRail.scrollLeft : 0;
    const railTop = oldRail ? oldRail.scrollTop : 0;

    const counts = new Map();
    for (const line of S.cart) {
      const id = idText(line.item.id);
      counts.set(id, (counts.get(id) || 0) + line.qty);
    }

    const list = h(
      "div",
      { class: "items" },
      cats.map(function (c) {
        const items = itemsOf(c.id);
        const known = heights.get(idText(c.id) + "#" + items.length);
        return h(
          "section",
          {
            "data-cat": idText(c.id),
            "data-n": items.length,
            class: known ? "sized" : null,
            style: known ? "--h:" + known + "px" : null,
          },
          [
            h("div", { class: "sec-h", text: c.name, role: "heading", "aria-level": "2" }),
            h(
              "div",
              { class: "grid" },
              items.map((it) => itemCard(it, counts.get(idText(it.id)) || 0, pictures))
            ),
          ]
        );
      })
    );

    const rail = h(
      "div",
      { class: "cats" },
      cats.map(function (c) {
        const id = idText(c.id);
        return h("button", {
          class: id === S.cat ? "cat on" : "cat",
          text: c.name,
          "data-id": id,
          "data-fk": "cat:" + id,
          "aria-current": id === S.cat ? "true" : null,
          onclick: function () {
            S.cat = id;
            markCat(id);
            const sec = sectionOf(list, id);
            if (sec) list.scrollTo({ top: sec.offsetTop, behavior: calm() ? "instant" : "smooth" });
          },
        });
      })
    );

    const n = cartCount();
    const topbar = h("div", { class: "topbar" }, [
      h("button", { class: "btn ghost", text: "\u2190 " + t.startOver, "aria-label": t.startOver, "data-fk": "startover", onclick: askStartOver }),
      h("div", { class: "org", text: (S.org && S.org.name) || "" }),
      h("div", {
        class: "svc-tag",
        text: S.service === "TAKEAWAY" ? "\u{1F6CD}\uFE0F " + t.takeaway : "\u{1F37D}\uFE0F " + t.dineIn,
      }),
    ]);
    const bar = h("div", { class: "cart-bar" }, [
      h("div", { class: "info" }, [
        h("span", { class: "muted", text: n > 0 ? t.items(n) : t.cartEmpty }),
        h("b", { text: money(cartTotal()) }),
      ]),
      h("button", {
        class: "btn primary big",
        text: n > 0 ? t.cart + " (" + n + ")" : t.cart,
        disabled: n === 0,
        "data-fk": "cartbar",
        onclick: showCartSheet,
      }),
    ]);

    mount(
      h("div", { class: keepScroll ? "screen menu still" : "screen menu" }, [
        h("h1", { class: "visually-hidden", text: TA().menu }),
        topbar,
        rail,
        list,
        cartPanel(),
        bar,
      ])
    );

    rail.scrollLeft = railLeft;
    rail.scrollTop = railTop;
    if (offset) {
      list.scrollTo({ top: offset, behavior: "instant" });
    } else {
      const sec = S.cat !== null ? sectionOf(list, S.cat) : null;
      if (sec) list.scrollTo({ top: sec.offsetTop, behavior: "instant" });
      if (!keepScroll) {
        const on = rail.querySelector(".cat.on");
        if (on) scrollIntoBox(rail, on);
      }
    }

    list.addEventListener(
      "scroll",
      function () {
        const line = list.scrollTop + 40;
        const secs = list.children;
        let cur = secs.length ? secs[0].getAttribute("data-cat") : null;
        for (const sec of secs) {
          if (sec.offsetTop <= line) cur = sec.getAttribute("data-cat");
        }
        if (cur !== null && cur !== S.cat) {
          S.cat = cur;
          markCat(cur);
        }
      },
      { passive: true }
    );
  }

  function sectionOf(list, id) {
    for (const sec of list.children) {
      if (sec.getAttribute("data-cat") === id) return sec;
    }
    return null;
  }

  // A card picture: one of the same address from the screen being replaced
  // when there is one (the image needs no new request, decode or lazy-load
  // set-up), else a new one. "loading" is set before "src", so pictures out
  // of view are not fetched.
  function cardPicture(src, pictures) {
    const spare = pictures && pictures.get(src);
    if (spare && spare.length) return spare.pop();
    return h("img", { loading: "lazy", alt: "", src: src });
  }

  function itemCard(item, q, pictures) {
    const avail = item.available === true;
    const img = imageOf(item);
    const t = T();
    return h(
      "button",
      {
        class: avail ? "card" : "card off",
        "aria-disabled": avail ? null : "true",
        "data-fk": "card:" + idText(item.id),
        onclick: function () {
          if (avail) openItem(item);
        },
      },
      [
        img
          ? h("div", { class: "ph" }, [cardPicture(thumb(img, 480), pictures)])
          : h("div", { class: "ph", text: initial(item.name), ...DECOR }),
        !avail && h("span", { class: "badge", text: t.outOfStock }),
        // The bare count in the corner is said in words after the name.
        q > 0 && h("span", { class: "qty", text: q, ...DECOR }),
        h("div", { class: "body" }, [h("div", { class: "nm", text: item.name }), h("div", { class: "pr", text: money(item.price) })]),
        q > 0 && h("span", { class: "visually-hidden", text: TA().inCart + ": " + q }),
      ]
    );
  }

  function gMax(g) {
    return num(g.maxQuantity) > 0 ? num(g.maxQuantity) : 99;
  }

  function gMin(g) {
    return Math.max(num(g.minQuantity), g.required === true ? 1 : 0);
  }

  function oMax(o) {
    return num(o.maxQuantity) > 0 ? num(o.maxQuantity) : 1;
  }

  // The options of a group that can be shown: an entry that is not a record
  // (null, a number, a text, a list) is skipped like a bad item.
  function optionsOf(g) {
    return arr(g.options).filter((o) => o !== null && typeof o === "object" && !Array.isArray(o));
  }

  function openItem(item) {
    const groups = item.hasModifiers === true ? arr(item.modifierGroups).filter((g) => g && optionsOf(g).length > 0) : [];
    const sel = new Map();
    let qty = 1;
    let shown = false;
    for (const g of groups) {
      for (const o of optionsOf(g)) {
        if (num(o.defaultQuantity) > 0) sel.set(idText(o.id), num(o.defaultQuantity));
      }
    }
    const q = (o) => sel.get(idText(o.id)) || 0;
    const gCount = (g) => optionsOf(g).reduce((s, o) => s + q(o), 0);
    const img = imageOf(item);

    function tapOption(g, o) {
      const id = idText(o.id);
      const cur = q(o);
      if (gMax(g) === 1) {
        for (const other of optionsOf(g)) sel.delete(idText(other.id));
        sel.set(id, 1);
      } else if (cur > 0) {
        if (oMax(o) <= 1) sel.delete(id);
      } else if (gCount(g) < gMax(g)) {
        sel.set(id, 1);
      }
      draw();
    }

    function draw() {
      const t = T();
      const ta = TA();
      let valid = true;
      let extra = 0;
      const rows = [];
      for (const g of groups) {
        const min = gMin(g);
        const count = gCount(g);
        if (count < min) valid = false;
        rows.push(
          h("div", { class: "grp-h", role: "heading", "aria-level": "3" }, [
            h("span", { text: g.name }),
            h("small", { class: min > 0 && count < min ? "need" : null, text: min > 0 ? t.required : t.upTo(gMax(g)) }),
          ])
        );
        const single = gMax(g) === 1;
        for (const o of optionsOf(g)) {
          const n = q(o);
          extra += num(o.price) * n;
          const multi = oMax(o) > 1;
          const fk = "opt:" + idText(o.id);
          // The row is one choice with its own stepper beside it, not a
          // button holding buttons: the choice's hit area still covers the
          // whole row (see .pick).
          rows.push(
            h("div", { class: "opt" + (single ? " radio" : "") + (n > 0 ? " on" : "") }, [
              h(
                "button",
                {
                  class: "pick",
                  role: single ? "radio" : "checkbox",
                  "aria-checked": n > 0 ? "true" : "false",
                  "data-fk": fk,
                  onclick: function () {
                    tapOption(g, o);
                  },
                },
                [
                  h("span", { class: "box", text: n > 0 ? TICK : "", ...DECOR }),
                  h("span", { class: "nm", text: o.name }),
                  num(o.price) !== 0 && h("span", { class: "pr", text: "+" + money(o.price) }),
                ]
              ),
              multi &&
                n > 0 &&
                h("span", { class: "stepper", role: "group", "aria-label": o.name }, [
                  h("button", {
                    text: MINUS,
                    "aria-label": ta.less,
                    "data-fk": fk + ":-",
                    onclick: function (e) {
                      e.stopPropagation();
                      if (n - 1 <= 0) sel.delete(idText(o.id));
                      else sel.set(idText(o.id), n - 1);
                      draw();
                    },
                  }),
                  h("span", { text: n }),
                  h("button", {
                    text: "+",
                    "aria-label": ta.more,
                    "data-fk": fk + ":+",
                    onclick: function (e) {
                      e.stopPropagation();
                      if (n < oMax(o) && gCount(g) < gMax(g)) {
                        sel.set(idText(o.id), n + 1);
                        draw();
                      }
                    },
                  }),
                ]),
            ])
          );
        }
      }
      const price = (num(item.price) + extra) * qty;
      const facts = [];
      if (num(item.portionG) !== 0) facts.push(h("span", { text: num(item.portionG) + " " + t.portion }));
      if (num(item.kcal) !== 0) facts.push(h("span", { text: Math.round(num(item.kcal)) + " " + t.kcal }));
      (shown ? redrawModal : openModal)(
        h("div", { class: "sheet" }, [
          img && h("img", { class: "hero", src: thumb(img, 960), alt: "" }),
          h("div", { class: "content" }, [
            h("h2", { text: item.name }),
            item.description && h("div", { class: "desc", text: item.description }),
            facts.length > 0 && h("div", { class: "facts" }, facts),
            ...rows,
          ]),
          h("div", { class: "foot" }, [
            h("div", { class: "stepper", role: "group", "aria-label": ta.portions }, [
              h("button", {
                text: MINUS,
                "aria-label": ta.less,
                "data-fk": "qty:-",
                onclick: function () {
                  if (qty > 1) {
                    qty -= 1;
                    draw();
                  }
                },
              }),
              h("span", { text: qty }),
              h("button", {
                text: "+",
                "aria-label": ta.more,
                "data-fk": "qty:+",
                onclick: function () {
                  if (qty < 99) {
                    qty += 1;
                    draw();
                  }
                },
              }),
            ]),
            h("button", { class: "btn ghost", text: t.back, "data-fk": "back", onclick: closeModal }),
            h("button", {
              class: "btn primary big",
              disabled: !valid,
              "data-fk": "add",
              onclick: function () {
                addToCart(item, sel, qty);
                closeModal();
                renderMenu(true);
              },
            }, [valid ? labelWithAmount(t.add, price) : t.chooseRequired]),
          ]),
        ])
      );
      shown = true;
    }

    draw();
  }

  function addToCart(item, sel, qty) {
    const mods = [];
    for (const g of arr(item.modifierGroups)) {
      if (!g) continue;
      for (const o of optionsOf(g)) {
        const n = sel.get(idText(o.id)) || 0;
        if (n) mods.push({ opt: o, groupId: g.id, qty: n });
      }
    }
    const key =
      idText(item.id) +
      "|" +
      mods
        .map((m) => idText(m.opt.id) + "x" + m.qty)
        .sort()
        .join(",");
    const line = S.cart.find((l) => l.key === key);
    if (line) line.qty = Math.min(line.qty + qty, 99);
    else S.cart.push({ key: key, item: item, qty: qty, mods: mods });
  }

  function askStartOver() {
    if (!S.cart.length) showWelcome();
    else confirmBox(T().startOverAsk, showWelcome);
  }

  // ---- cart ----

  function cartCount() {
    return S.cart.reduce((s, l) => s + l.qty, 0);
  }

  function unitPrice(line) {
    return line.mods.reduce((s, m) => s + num(m.opt.price) * m.qty, num(line.item.price));
  }

  function cartTotal() {
    return S.cart.reduce((s, l) => s + unitPrice(l) * l.qty, 0);
  }

  function inCart(itemId) {
    const id = idText(itemId);
    return S.cart.reduce((s, l) => (idText(l.item.id) === id ? s + l.qty : s), 0);
  }

  function setQty(line, n) {
    if (n <= 0) {
      const i = S.cart.indexOf(line);
      if (i >= 0) S.cart.splice(i, 1);
    } else {
      line.qty = Math.min(n, 99);
    }
  }

  function cartLines(redraw) {
    const t = T();
    const ta = TA();
    if (!S.cart.length) {
      return h("div", { class: "cart-empty" }, [
        h("div", { class: "ico", text: "\u{1F6D2}", ...DECOR }),
        h("b", { text: t.cartEmpty }),
        h("span", { text: t.cartEmptyHint }),
      ]);
    }
    return h(
      "div",
      { class: "cart-lines" },
      S.cart.map(function (line) {
        const modText = line.mods.map((m) => (m.qty > 1 ? m.qty + "\u00D7 " : "") + m.opt.name).join(", ");
        const fk = "cart:" + line.key;
        return h("div", { class: "line" }, [
          h("div", { class: "nm", text: line.item.name }),
          h("div", { class: "sum", text: money(unitPrice(line) * line.qty) }),
          modText && h("div", { class: "mods", text: modText }),
          h("div", { class: "stepper", role: "group", "aria-label": modText ? line.item.name + ": " + modText : line.item.name }, [
            h("button", {
              text: MINUS,
              "aria-label": ta.less,
              "data-fk": fk + ":-",
              onclick: function () {
                setQty(line, line.qty - 1);
                redraw();
              },
            }),
            h("span", { text: line.qty }),
            h("button", {
              text: "+",
              "aria-label": ta.more,
              "data-fk": fk + ":+",
              onclick: function () {
                setQty(line, line.qty + 1);
                redraw();
              },
            }),
          ]),
        ]);
      })
    );
  }

  function cartPanel() {
    const t = T();
    // A region of the main content, not a page-level complementary landmark.
    return h("aside", { class: "cart", role: "region", "aria-labelledby": "cart-title" }, [
      h("h3", { text: t.cart, id: "cart-title", tabindex: "-1", "data-fk": "cart" }),
      cartLines(function () {
        renderMenu(true);
      }),
      h("div", { class: "cart-foot" }, [
        h("div", { class: "total" }, [h("span", { text: t.total }), h("span", { text: money(cartTotal()) })]),
        h("button", { class: "btn primary big block", text: t.toPay, disabled: !S.cart.length, "data-fk": "topay", onclick: placeOrder }),
      ]),
    ]);
  }

  function showCartSheet() {
    let shown = false;
    function drawSheet() {
      if (!S.cart.length) {
        closeModal();
        renderMenu(true);
        return;
      }
      const t = T();
      (shown ? redrawModal : openModal)(
        h("div", { class: "sheet" }, [
          h("div", { class: "content" }, [
            h("h2", { text: t.cart }),
            cartLines(function () {
              drawSheet();
              renderMenu(true);
            }),
          ]),
          h("div", { class: "foot" }, [
            h("button", { class: "btn ghost", text: t.back, "data-fk": "back", onclick: closeModal }),
            h("button", {
              class: "btn primary big",
              "data-fk": "topay",
              onclick: function () {
                closeModal();
                placeOrder();
              },
            }, [labelWithAmount(t.toPay, cartTotal())]),
          ]),
        ])
      );
      shown = true;
    }
    drawSheet();
  }

  // ---- order and payment ----

  function placeOrder() {
    if (!S.cart.length) return;
    S.screen = "pay";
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
        S.pay = { methods: methods, method: methods.length ? methods[0] : null, payment: null, err: "", state: "preparing", seq: 0, paid: false, said: "" };
        if (!methods.length) {
          S.pay.state = "error";
          S.pay.err = T().noMethods;
          renderPay();
          return;
        }
        createPayment();
      },
      function (e) {
        // A refused token may have taken the kiosk to pairing meanwhile.
        if (S.screen !== "pay") return;
        S.screen = "menu";
        renderMenu(true);
        toast(T().orderFailed + ": " + e.message);
      }
    );
  }

  function stopPoll() {
    clearTimeout(pollTimer);
    pollTimer = null;
  }

  // Each attempt gets a sequence number: replies and polls of an earlier
  // attempt of the same payment state are dropped, except a PAID: the guest
  // may have paid on the earlier QR, and that pays this order.
  function createPayment() {
    const p = S.pay;
    if (!p || p.paid) return;
    stopPoll();
    p.seq += 1;
    const seq = p.seq;
    p.state = "preparing";
    p.err = "";
    p.payment = null;
    renderPay();
    const order = S.order || {};
    api("POST", "/api/v1/payments", { orderId: order.id, provider: p.method, amount: order.totalAmount }).then(
      function (pay) {
        if (S.pay !== p || p.paid) return;
        if (pay.status === "PAID") {
          paid();
          return;
        }
        if (p.seq !== seq) return;
        p.payment = pay;
        if (!pay.checkoutUrl) {
          const i = p.methods.indexOf(p.method);
          if (i >= 0 && i + 1 < p.methods.length) {
            p.method = p.methods[i + 1];
            createPayment();
          } else {
            p.state = "error";
            p.err = T().payFailed;
            renderPay();
          }
          return;
        }
        p.state = "waiting";
        renderPay();
        poll(p);
      },
      function (e) {
        if (S.pay !== p || p.paid || p.seq !== seq) return;
        p.state = "error";
        p.err = e.message;
        renderPay();
      }
    );
  }

  function poll(p) {
    stopPoll();
    const seq = p.seq;
    pollTimer = setTimeout(function () {
      pollTimer = null;
      if (S.pay !== p || p.state !== "waiting" || p.seq !== seq) return;
      api("GET", paymentPath(p.payment)).then(
        function (pay) {
          if (S.pay !== p || p.paid) return;
          const st = pay.status;
          if (st === "PAID") {
            paid();
            return;
          }
          if (p.seq !== seq || p.state !== "waiting") return;
          if (st === "CANCELLED") {
            p.state = "cancelled";
            renderPay();
          } else if (st === "FAILED") {
            p.state = "failed";
            renderPay();
          } else poll(p);
        },
        function () {
          if (S.pay === p && !p.paid && p.seq === seq && p.state === "waiting") poll(p);
        }
      );
    }, 3000);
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
        if (S.pay === p && !p.paid && pay.status === "PAID") paid();
      },
      function () {}
    );
  }

  // From here on the order is paid: the screen's buttons do nothing while
  // the order is fetched for its number.
  function paid() {
    stopPoll();
    const p = S.pay;
    if (p.paid) return;
    p.paid = true;
    const order = S.order || {};
    api("GET", "/api/v1/orders/" + encodeURIComponent(idText(order.id)))
      .then(
        function (o) {
          if (S.pay === p) S.order = o;
        },
        function () {}
      )
      .then(function () {
        // A refused token may have led to pairing while the order was fetched.
        if (S.pay === p && S.screen === "pay") showDone();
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
      h("div", { class: "amount", text: money(order.totalAmount) }),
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
        h("div", { class: "qr" }, [h("img", { src: "/local/qr.png?d=" + encodeURIComponent(url), alt: "QR" })])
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
                  createPayment();
                  if (earlier) checkEarlier(p, earlier);
                },
              });
            })
          )
        );
      }
      kids.push(
        h("div", { class: "muted", text: t.scanHint }),
        h("div", { class: "waiting" }, [h("div", { class: "spin" }), h("span", { text: t.waiting })])
      );
    } else {
      const head = p.state === "cancelled" ? t.payCancelled : p.state === "failed" ? t.payFailed : p.err || t.genericError;
      kids.push(h("div", { class: "fail", text: "\u2715", ...DECOR }), h("h2", { text: head }));
      if (p.state !== "error") kids.push(h("div", { class: "muted", text: t.payRetryHint }));
      status = sentences([head, p.state !== "error" && t.payRetryHint]);
      if (p.state !== "cancelled" && p.methods.length) {
        kids.push(h("button", { class: "btn primary", text: t.retry, "data-fk": "retry", onclick: createPayment }));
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
    stopPoll();
    const order = S.order;
    S.pay = null;
    if (order) {
      api("POST", "/api/v1/orders/" + encodeURIComponent(idText(order.id)) + "/cancel").catch(function () {});
    }
    showWelcome();
  }

  function showDone() {
    S.screen = "done";
    S.pay = null;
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
        hasNo && h("div", { class: "num", text: String(order.number) }),
        h("div", { class: "muted", text: hint }),
        h("button", { class: "btn primary big", text: t.newOrder, onclick: showWelcome }),
      ])
    );
    announce(sentences([t.thanks, hasNo && t.orderNo + ": " + order.number, hint]));
    clearTimeout(doneTimer);
    doneTimer = setTimeout(function () {
      doneTimer = null;
      if (S.screen === "done") showWelcome();
    }, 20000);
  }

  // ---- start-up ----

  setInterval(refreshTick, 60000);
  lastTouch = Date.now();
  for (const type of ["pointerdown", "keydown", "wheel"]) {
    document.addEventListener(type, touched, { capture: true, passive: true });
  }
  setInterval(idleTick, 2000);
  // The second tap of a quick double tap is aimed where the first one was:
  // when the first brought up another screen or sheet, the rest of the run is
  // dropped instead of acting on what the guest never aimed at. The browser
  // counts the run in `detail` (taps close in time and place).
  document.addEventListener(
    "click",
    function (e) {
      if (e.detail <= 1) tapView = view;
      else if (view !== tapView) {
        e.stopImmediatePropagation();
        e.preventDefault();
      }
    },
    true
  );
  document.addEventListener("keydown", modalKeys);
  window.addEventListener("offline", function () {
    toast(T().offline);
  });
  document.documentElement.lang = S.lang;
  boot();
})();
