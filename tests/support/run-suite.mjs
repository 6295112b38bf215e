// One runner for the node:test folders (e2e, web, window, webkit): runs the
// folder's *.test.mjs files, or those whose names contain one of the
// command-line words, and exits with the test runner's status.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

// folderUrl: the runner's own import.meta.url. oneAtATime: each file starts
// its own servers, browsers or X displays, so files must not overlap.
export function runSuite(folderUrl, { oneAtATime = true } = {}) {
  const here = path.dirname(fileURLToPath(folderUrl));
  const only = process.argv.slice(2);
  const files = fs
    .readdirSync(here)
    .filter((f) => f.endsWith(".test.mjs"))
    .filter((f) => only.length === 0 || only.some((o) => f.includes(path.basename(o))))
    .sort()
    .map((f) => path.join(here, f));
  // A filter that matches nothing fails: it would pass by running no test.
  if (files.length === 0) {
    console.error(`no test files in ${here}${only.length ? ` matching ${only.join(" ")}` : ""}`);
    process.exit(1);
  }
  const args = ["--test", ...(oneAtATime ? ["--test-concurrency=1"] : []), ...files];
  const child = spawn(process.execPath, args, { stdio: "inherit" });
  child.on("exit", (code, signal) => process.exit(signal ? 1 : code));
}
