// The browser tests: one file at a time (each starts its own back office,
// kiosk service and browser). `node tests/e2e/run.mjs guest` runs one file.
// Env: OVRIN_BIN (the built ovrin), OVRIN_BUILD_DIR, OVRIN_SOURCE_DIR.
import { runSuite } from "../support/run-suite.mjs";

runSuite(import.meta.url);
