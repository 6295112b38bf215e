// The pairing screens: a code typed on the screen's own keyboard, or the
// box pairing view while the box pairs the kiosk by itself.
import { api, refreshLocal } from "./api.js";
import { DECOR, h, TOP } from "./dom.js";
import { closeModal, langChips, mount } from "./screen.js";
import { start } from "./session.js";
import { dropPayment, S, setScreen, T, TA } from "./state.js";
import { BOX_PAIRING_POLL_MS, CODE_FIELD_FOCUS_MS } from "./timing.js";

const CODE_KEYS = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";

export function showPairing() {
  setScreen("pair");
  closeModal();
  // An unpaired kiosk cannot follow a payment any more; stop its poll so
  // that its refusals do not redraw this screen every 3 seconds.
  dropPayment();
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
      h("div", { class: "kbd", "data-hook": "keys" }, keys),
      submitBtn,
      langChips(showPairing),
    ])
  );
  setTimeout(function () {
    field.focus();
  }, CODE_FIELD_FOCUS_MS);
}

function showTesvoPairing() {
  const st = S.local || {};
  const t = T();
  if (st.pairing || !st.pairError) {
    mount(h("div", { class: "screen center" }, [h("div", { class: "spin" }), h("h2", { text: t.tesvoPairing, ...TOP })]));
    setTimeout(function () {
      refreshLocal().then(afterTesvo, afterTesvo);
    }, BOX_PAIRING_POLL_MS);
    return;
  }
  mount(
    h("div", { class: "screen center" }, [
      h("div", { class: "fail", text: "!", ...DECOR }),
      h("h2", { text: t.tesvoFailed, ...TOP }),
      h("div", { class: "err", "data-hook": "reason", text: st.pairError }),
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
