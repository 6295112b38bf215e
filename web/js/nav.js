// Moving from one screen to another without importing it. app.js, the one
// module that knows every screen, registers each screen's entry under the
// screen's name at start; a screen that leads elsewhere calls go(name, ...).
// So screens import only what lies below them, never one another.

const entries = new Map();

export function register(name, entry) {
  if (entries.has(name)) throw new Error("screen " + name + " registered twice");
  entries.set(name, entry);
}

// Shows the screen `name`: its entry runs at once with `args`, and its
// result is returned. A name never registered is a fault of the page.
export function go(name, ...args) {
  const entry = entries.get(name);
  if (!entry) throw new Error("no screen " + name);
  return entry(...args);
}
