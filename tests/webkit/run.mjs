// The page in WebKitGTK through WebKitWebDriver: one file at a time (each
// starts its own X server, driver and kiosk).
import { runSuite } from "../support/run-suite.mjs";

runSuite(import.meta.url);
