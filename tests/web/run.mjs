// The page's pure modules' tests: no browser, no service, so files may run
// side by side.
import { runSuite } from "../support/run-suite.mjs";

runSuite(import.meta.url, { oneAtATime: false });
