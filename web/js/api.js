// The local service: JSON in and out, failures as errors with the
// service's message and the HTTP status.
import { S, T } from "./state.js";

let unauthBusy = false;
let onUnpaired = function () {};

// What to do when a refused token turns out to have unpaired the kiosk.
export function whenUnpaired(fn) {
  onUnpaired = fn;
}

export function api(method, path, body) {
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
        } catch {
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

export function refreshLocal() {
  return api("GET", "/local/state").then(function (st) {
    S.local = st;
    return st;
  });
}

// Refusals that arrive together ask for the state once.
function onUnauthorized() {
  if (unauthBusy) return;
  unauthBusy = true;
  refreshLocal().then(
    function (st) {
      unauthBusy = false;
      if (!st.paired) onUnpaired();
    },
    function () {
      unauthBusy = false;
    }
  );
}
