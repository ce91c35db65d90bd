// Puts the pages' settings store and the typed commands within the browser test's reach; the
// page's channel goes to the core the test started.
import { commands } from "../../src/bindings";
import { createSettingsStore } from "../../src/store/settingsStore";

const consoleErrors: string[] = [];
const report = console.error.bind(console);
console.error = (...parts: unknown[]) => {
  consoleErrors.push(parts.map(String).join(" "));
  report(...parts);
};

Object.assign(window, { settingsStore: createSettingsStore(), commands, consoleErrors });
document.body.dataset.ready = "true";
