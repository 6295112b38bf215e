// Every wait of the page, in milliseconds, named once.

// A local service that does not answer yet is asked again after this.
export const BOOT_RETRY_MS = 2000;
// The box pairing view asks the local service for news this often.
export const BOX_PAIRING_POLL_MS = 2000;
// The code field takes the focus once the pairing screen is laid out.
export const CODE_FIELD_FOCUS_MS = 50;
// A notice stays this long after the last one.
export const TOAST_MS = 3500;
// Five taps on the hidden corner within this time open the staff menu.
export const STAFF_TAPS_WITHIN_MS = 3000;
// How often the idle rule looks at the time of the last touch.
export const IDLE_CHECK_MS = 2000;
// Untouched this long, the guest is asked whether they are still there...
export const IDLE_ASK_MS = 120000;
// ...and this long, the visit starts over.
export const IDLE_LEAVE_MS = 140000;
// The menu is fetched again this often on the welcome and menu screens.
export const MENU_REFRESH_MS = 60000;
// Each payment made for the order on screen is asked about this often.
export const PAY_POLL_MS = 3000;
// The done screen goes back to the welcome screen after this.
export const DONE_MS = 20000;
