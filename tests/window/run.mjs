// The kiosk window's tests: one file at a time (each starts its own X
// servers and kiosks).
import { runSuite } from "../support/run-suite.mjs";

runSuite(import.meta.url);
