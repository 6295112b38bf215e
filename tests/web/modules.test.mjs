// How the page's modules may import one another: imports point down (no
// module reaches itself), and a screen reaches another screen only through
// the navigator, by a name that app.js registered. Read from the files'
// own syntax trees, so a wrapped or multi-name import counts like any other.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import * as espree from "espree";

const WEB = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const APP = path.join(WEB, "app.js");

function parse(file) {
  return espree.parse(fs.readFileSync(file, "utf8"), { ecmaVersion: "latest", sourceType: "module" });
}

function pageFiles() {
  const js = fs
    .readdirSync(path.join(WEB, "js"))
    .filter((f) => f.endsWith(".js"))
    .map((f) => path.join(WEB, "js", f));
  return [APP, ...js];
}

// Every node of a syntax tree, depth first.
function* nodes(n) {
  if (!n || typeof n.type !== "string") return;
  yield n;
  for (const [k, v] of Object.entries(n)) {
    if (k === "parent") continue;
    for (const c of Array.isArray(v) ? v : [v]) if (c && typeof c === "object") yield* nodes(c);
  }
}

// file -> { imports: the files it imports, names: local name -> file it comes from, tree }
function graph() {
  const g = new Map();
  for (const file of pageFiles()) {
    const tree = parse(file);
    const imports = new Set();
    const names = new Map();
    for (const n of tree.body) {
      const from = n.source && n.source.value;
      if (typeof from !== "string") continue;
      assert.ok(from.startsWith("./") || from.startsWith("../"), `${rel(file)} imports ${from}: the page has no packages`);
      const to = path.resolve(path.dirname(file), from);
      assert.ok(fs.existsSync(to), `${rel(file)} imports ${from}, which does not exist`);
      imports.add(to);
      for (const s of n.specifiers || []) names.set(s.local.name, to);
    }
    for (const n of nodes(tree)) {
      assert.ok(n.type !== "ImportExpression", `${rel(file)}: a dynamic import hides from this check`);
    }
    g.set(file, { imports, names, tree });
  }
  return g;
}

function rel(file) {
  return path.relative(WEB, file);
}

// The calls `fn("literal", ...)` in a tree; a first argument that is not a
// literal text is a fault of its own (nothing could check it).
function callsOf(tree, fn, file) {
  const out = [];
  for (const n of nodes(tree)) {
    if (n.type !== "CallExpression" || n.callee.type !== "Identifier" || n.callee.name !== fn) continue;
    const first = n.arguments[0];
    assert.ok(first && first.type === "Literal" && typeof first.value === "string", `${rel(file)}: ${fn}() with a name that is not a literal text`);
    out.push({ name: first.value, args: n.arguments });
  }
  return out;
}

// Screen name -> module, from app.js's `register("name", entry)` calls.
function screens(g) {
  const app = g.get(APP);
  const out = new Map();
  for (const { name, args } of callsOf(app.tree, "register", APP)) {
    const entry = args[1];
    assert.ok(entry && entry.type === "Identifier" && app.names.has(entry.name), `register("${name}") takes a function app.js imports`);
    assert.ok(!out.has(name), `"${name}" registered twice`);
    out.set(name, app.names.get(entry.name));
  }
  return out;
}

function reachable(g, from) {
  const seen = new Set();
  const todo = [...g.get(from).imports];
  while (todo.length) {
    const f = todo.pop();
    if (seen.has(f)) continue;
    seen.add(f);
    todo.push(...(g.get(f) ? g.get(f).imports : []));
  }
  return seen;
}

// One cycle as "a.js -> b.js -> a.js", or null.
function findCycle(g) {
  const state = new Map();
  const stack = [];
  function visit(f) {
    state.set(f, "open");
    stack.push(f);
    for (const to of g.get(f).imports) {
      if (state.get(to) === "open") return [...stack.slice(stack.indexOf(to)), to].map(rel).join(" -> ");
      if (!state.has(to)) {
        const c = visit(to);
        if (c) return c;
      }
    }
    stack.pop();
    state.set(f, "done");
    return null;
  }
  for (const f of g.keys()) {
    if (!state.has(f)) {
      const c = visit(f);
      if (c) return c;
    }
  }
  return null;
}

test("imports point down: no module imports itself through others", () => {
  assert.equal(findCycle(graph()), null);
});

test("a screen reaches no other screen by import, not even through another module", () => {
  const g = graph();
  const byName = screens(g);
  // Fewer than two screens would let the rule pass by checking nothing.
  assert.ok(new Set(byName.values()).size >= 2, `app.js registers the screens: ${[...byName.keys()].join(", ") || "none"}`);
  const screenFiles = new Set(byName.values());
  for (const s of screenFiles) {
    const others = [...reachable(g, s)].filter((f) => f !== s && screenFiles.has(f));
    assert.deepEqual(others.map(rel), [], `${rel(s)} imports another screen`);
  }
});

test("go() names only screens that app.js registered", () => {
  const g = graph();
  const byName = screens(g);
  let calls = 0;
  for (const [file, { tree }] of g) {
    for (const { name } of callsOf(tree, "go", file)) {
      calls += 1;
      assert.ok(byName.has(name), `${rel(file)}: go("${name}") names no registered screen`);
    }
  }
  assert.ok(calls > 0, "no go() call found: the screens cannot reach one another");
});
