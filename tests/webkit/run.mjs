// Runs every *.test.mjs of this folder with node's test runner, one file at
// a time (each starts its own X servers and kiosks), and passes on its status.
import { spawn } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const files = readdirSync(here)
  .filter((f) => f.endsWith(".test.mjs"))
  .sort()
  .map((f) => join(here, f));
const only = process.argv.slice(2);
const child = spawn(process.execPath, ["--test", "--test-concurrency=1", ...(only.length ? only : files)], {
  stdio: "inherit",
});
child.on("exit", (code, signal) => process.exit(signal ? 1 : code));
