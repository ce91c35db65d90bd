// The main window's shell in Chromium against a core stand-in: the navigation, the debug-mode
// shortcut, deep links, the secure-input banner, the footer and the header's update button (the
// timing of automatic checks is tested with fake timers in updates.test.ts).
// Screenshots: main-<state>.png.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { browserSuite, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { fakeCoreOf, mainWindowReplies, openFakeCorePage } from "./fakeCore.mjs";

const missing = missingPrerequisite();
if (missing && process.env.CI === "true") throw new Error(missing);

const settings = {
  onboarding_completed: true,
  privacy_consent_version: 1,
  debug_mode: false,
  theme: "light",
  app_language: "en",
  speech_provider: "groq_whisper",
  update_checks_enabled: true,
};
const secureInput = {
  enabled: true,
  sustained: true,
  culprit_pid: 42,
  culprit_name: "Terminal",
  fallback_active: true,
  covered_bindings: [],
  degraded_bindings: ["cancel"],
  uncovered_bindings: ["transcribe"],
  recorder_blocked: false,
};
const replies = mainWindowReplies(settings, {
  get_secure_input_status: secureInput,
  change_debug_mode_setting: null,
  "plugin:updater|check": { rid: 1, currentVersion: "0.1.3", version: "0.2.0" },
  "plugin:updater|download": 2,
  is_portable: false,
  set_update_ready: null,
});

describe("main window shell", { skip: missing ?? false, timeout: 120_000 }, () => {
  const suite = browserSuite();
  let page;
  before(async () => {
    page = await openFakeCorePage(suite.browser.context, `${suite.server.url}/`, replies);
    await page.waitForSelector("nav");
    await page.evaluate(() => document.fonts.ready);
  });

  const { emit, calls } = fakeCoreOf(() => page);
  const nav = () => page.$$eval("nav button", (els) => els.map((el) => [el.textContent, el.getAttribute("aria-current") === "page"]));
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `main-${name}.png`) });

  it("draws the frame: navigation, banner, footer and the account button", async () => {
    assert.deepEqual(await nav(), [
      ["Home", true],
      ["History", false],
      ["Dictionary", false],
      ["Settings", false],
    ]);
    assert.equal(await page.textContent('[role="alert"]'), "Terminal may be blocking 2 shortcutsHow to fix");
    assert.equal(await page.textContent("footer"), "Speech: Groq Whisper (cloud)v0.1.3");
    assert.equal(await page.getAttribute('button[title="Account & plan"]', "aria-pressed"), "false");
    assert.equal((await calls("initialize_shortcuts")).length, 1);
    const frame = await page.$eval("body > #root > div", (el) => getComputedStyle(el).backgroundColor);
    assert.equal(frame, "rgb(12, 12, 13)");
    await shot("home");
  });

  it("toggles debug mode with Ctrl+Shift+D and Cmd+Shift+D", async () => {
    await page.keyboard.press("Control+Shift+D");
    await page.evaluate(() => (window.__fakeCore.replies.get_app_settings.debug_mode = true));
    await emit("settings-changed", { setting: "debug_mode", value: true });
    await page.waitForFunction(() => document.querySelectorAll("nav button").length === 5);
    assert.equal((await nav())[4][0], "Debug");
    await page.keyboard.press("Meta+Shift+KeyD");
    assert.deepEqual(
      await calls("change_debug_mode_setting"),
      [{ enabled: true }, { enabled: false }],
    );
    await page.evaluate(() => (window.__fakeCore.replies.get_app_settings.debug_mode = false));
    await emit("settings-changed", { setting: "debug_mode", value: false });
    await page.waitForFunction(() => document.querySelectorAll("nav button").length === 4);
  });

  it("follows deep links and highlights Settings under Models", async () => {
    await emit("navigate", "models");
    await page.waitForSelector("text=Back to Settings");
    assert.deepEqual((await nav()).filter(([, on]) => on), [["Settings", true]]);
    await shot("models");
    await page.click("text=Back to Settings");
    await page.waitForSelector("nav button[aria-current='page']:text('Settings')");
    assert.equal(await page.$("text=Back to Settings"), null);
    await emit("navigate", "account");
    await page.waitForSelector('button[title="Account & plan"][aria-pressed="true"]');
    await emit("navigate", "bogus");
    assert.equal(await page.getAttribute('button[title="Account & plan"]', "aria-pressed"), "true");
    await emit("navigate", "home");
    await page.waitForSelector("nav button[aria-current='page']:text('Home')");
  });

  it("dismisses the secure-input banner until the condition clears", async () => {
    await page.click('button[aria-label="Dismiss"]');
    assert.equal(await page.$('[role="alert"]'), null);
    await emit("secure-input-changed", { ...secureInput, sustained: false, degraded_bindings: [], uncovered_bindings: [] });
    await emit("secure-input-changed", { ...secureInput, recorder_blocked: true, culprit_name: null, degraded_bindings: [], uncovered_bindings: [] });
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"]'), "macOS is temporarily blocking shortcut changesHow to fix");
  });

  it("finds an update on the tray's request and offers the restart in the header", async () => {
    await emit("check-for-updates");
    await page.waitForSelector("text=Restart to update");
    assert.equal(await page.textContent("header button:has-text('Restart to update')"), "Restart to updateVersion 0.2.0 is ready");
    assert.deepEqual(await calls("set_update_ready"), [{ version: "0.2.0" }]);
    await shot("update-ready");
  });

  it("draws the dark theme on the same frame", async () => {
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    await shot("dark");
    assert.equal(
      await page.$eval("[data-content-panel]", (el) => getComputedStyle(el).backgroundColor),
      "rgb(20, 20, 20)",
    );
  });
});
