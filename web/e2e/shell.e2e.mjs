// The main window's shell in Chromium. Against the core (quorvel_ipc_host): the navigation, the
// footer, the debug-mode shortcut stored through the core, deep links, the secure-input banner
// and the theme. On a core stand-in, for what the test host does not run: the updater plugin
// behind the header's update button (the timing of automatic checks is tested with fake timers in
// updates.test.ts) and the shortcut services behind the clash banner. Screenshots: main-<state>.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { browserSuite, launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { coreEvents, missingCore, recordInvokes, startCore } from "./core.mjs";
import { fakeCoreOf, mainWindowReplies, openFakeCorePage } from "./fakeCore.mjs";
import { coreNavigator, invokeOn, openMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite();
const missingForCore = missing ?? missingCore();
if (missingForCore && process.env.CI === "true") throw new Error(missingForCore);

const navOf = (page) =>
  page.$$eval("nav button", (els) => els.map((el) => [el.textContent, el.getAttribute("aria-current") === "page"]));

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

describe("main window shell against the core", { skip: missingForCore ?? false, timeout: 120_000 }, () => {
  let core, browser, page, sent;
  before(async () => {
    core = await startCore();
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, {
      viewport: { width: 980, height: 700 },
      settle: (invoke) => invoke("set_speech_provider", { provider: "groq_whisper" }),
    });
    // What the page sends from its start on.
    sent = recordInvokes(page);
    await page.reload();
    await page.waitForSelector("nav");
    await page.evaluate(() => document.fonts.ready);
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });

  const shot = (name) => page.screenshot({ path: join(screenshotDir, `main-${name}.png`) });

  it("draws the frame: navigation, footer and the account button", async () => {
    assert.deepEqual(await navOf(page), [
      ["Home", true],
      ["History", false],
      ["Dictionary", false],
      ["Settings", false],
    ]);
    await page.waitForFunction(() => document.querySelector("footer")?.textContent === "Speech: Groq Whisper (cloud)v0.1.3");
    assert.equal(await page.getAttribute('button[title="Account & plan"]', "aria-pressed"), "false");
    assert.equal(sent.calls("initialize_shortcuts").length, 1);
    const frame = await page.$eval("body > #root > div", (el) => getComputedStyle(el).backgroundColor);
    assert.equal(frame, "rgb(12, 12, 13)");
    await shot("home");
  });

  it("toggles debug mode with Ctrl+Shift+D and Cmd+Shift+D, stored by the core", async () => {
    await page.keyboard.press("Control+Shift+D");
    assert.equal((await core.storedSettings((r) => r.debug_mode === true)).debug_mode, true);
    await page.waitForFunction(() => document.querySelectorAll("nav button").length === 5);
    assert.equal((await navOf(page))[4][0], "Debug");
    await page.keyboard.press("Meta+Shift+KeyD");
    assert.equal((await core.storedSettings((r) => r.debug_mode === false)).debug_mode, false);
    await page.waitForFunction(() => document.querySelectorAll("nav button").length === 4);
    assert.deepEqual(sent.calls("change_debug_mode_setting"), [{ enabled: true }, { enabled: false }]);
  });

  it("follows deep links and highlights Settings under Models", async () => {
    const { navigate, close } = await coreNavigator(browser.context, core);
    await navigate("models");
    await page.waitForSelector("text=Back to Settings");
    assert.deepEqual((await navOf(page)).filter(([, on]) => on), [["Settings", true]]);
    await page.click("text=Back to Settings");
    await page.waitForSelector("nav button[aria-current='page']:text('Settings')");
    assert.equal(await page.$("text=Back to Settings"), null);
    await navigate("account");
    await page.waitForSelector('button[title="Account & plan"][aria-pressed="true"]');
    // An unknown route changes nothing: once the page has heard it and drawn a frame, the account
    // is still shown.
    await page.evaluate(() => {
      const ipc = window.__QUORVEL_IPC__;
      window.routes = [];
      const handler = ipc.transformCallback((message) => window.routes.push(message.payload));
      return ipc.invoke("plugin:event|listen", { event: "navigate", target: { kind: "Any" }, handler });
    });
    await navigate("bogus");
    await page.waitForFunction(() => window.routes.includes("bogus"));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await page.getAttribute('button[title="Account & plan"]', "aria-pressed"), "true");
    await navigate("home");
    await page.waitForSelector("nav button[aria-current='page']:text('Home')");
    await close();
  });

  // The test host runs no secure-input watcher (its status command answers with the missing-state
  // text), so the watcher's events come through the core's event relay.
  it("shows the secure-input banner and dismisses it until the condition clears", async () => {
    const events = await coreEvents(page, { core });
    await events.emit("secure-input-changed", secureInput);
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"]'), "Terminal may be blocking 2 shortcutsHow to fix");
    await shot("secure-input");
    await page.click('button[aria-label="Dismiss"]');
    assert.equal(await page.$('[role="alert"]'), null);
    await events.emit("secure-input-changed", { ...secureInput, recorder_blocked: true });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    assert.equal(await page.$('[role="alert"]'), null, "a dismissal lasts while the condition holds");
    await events.emit("secure-input-changed", { ...secureInput, sustained: false, degraded_bindings: [], uncovered_bindings: [] });
    await events.emit("secure-input-changed", { ...secureInput, recorder_blocked: true, culprit_name: null, degraded_bindings: [], uncovered_bindings: [] });
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.textContent('[role="alert"]'), "macOS is temporarily blocking shortcut changesHow to fix");
  });

  it("draws the stored dark theme on the same frame", async () => {
    await invokeOn(page, "change_theme_setting", { theme: "dark" });
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await page.waitForSelector("[data-content-panel]");
    await shot("dark");
    assert.equal(
      await page.$eval("[data-content-panel]", (el) => getComputedStyle(el).backgroundColor),
      "rgb(20, 20, 20)",
    );
  });
});

const settings = {
  onboarding_completed: true,
  privacy_consent_version: 1,
  debug_mode: false,
  theme: "light",
  app_language: "en",
  speech_provider: "groq_whisper",
  update_checks_enabled: true,
};
const replies = mainWindowReplies(settings, {
  "plugin:updater|check": { rid: 1, currentVersion: "0.1.3", version: "0.2.0" },
  "plugin:updater|download": 2,
  is_portable: false,
  set_update_ready: null,
});

describe("main window shell on a core stand-in", { skip: missing ?? false, timeout: 120_000 }, () => {
  const suite = browserSuite();
  let page;
  before(async () => {
    page = await openFakeCorePage(suite.browser.context, `${suite.server.url}/`, replies);
    await page.waitForSelector("nav");
    await page.evaluate(() => document.fonts.ready);
  });

  const { emit, calls } = fakeCoreOf(() => page);
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `main-${name}.png`) });

  // Stand-in: the test host registers no updater plugin ("plugin:updater|check" is not answered).
  it("finds an update on the tray's request and offers the restart in the header", async () => {
    await emit("check-for-updates");
    await page.waitForSelector("text=Restart to update");
    assert.equal(await page.textContent("header button:has-text('Restart to update')"), "Restart to updateVersion 0.2.0 is ready");
    assert.deepEqual(await calls("set_update_ready"), [{ version: "0.2.0" }]);
    await shot("update-ready");
  });
});

describe("a shortcut the desktop holds, on a core stand-in", { skip: missing ?? false, timeout: 120_000 }, () => {
  const suite = browserSuite();
  const clash = {
    binding_id: "transcribe",
    shortcut: "option+space",
    reason: "Failed to register hotkey: Another application already holds the shortcut 'option+space'",
  };
  const transcribe = (current) => ({
    id: "transcribe",
    name: "Transcribe",
    description: "Converts your speech into text.",
    default_binding: "ctrl+alt+space",
    current_binding: current,
  });
  let page;
  before(async () => {
    const held = mainWindowReplies(
      { ...settings, bindings: { transcribe: transcribe("option+space") } },
      {
        get_shortcut_clashes: [clash],
        change_to_free_binding: { success: true, binding: transcribe("ctrl+shift+space"), error: null },
      },
    );
    page = await openFakeCorePage(suite.browser.context, `${suite.server.url}/`, held);
    await page.waitForSelector("nav");
    await page.evaluate(() => document.fonts.ready);
  });

  const { emit, calls, reply } = fakeCoreOf(() => page);

  // Stand-in: the test host runs no shortcut services, so no clash and no free binding is answered.
  it("names the shortcut and the reason in the window, and one click takes a free one", async () => {
    const banner = await page.waitForSelector('[data-shortcut-clash="transcribe"]');
    assert.match(await banner.textContent(), /could not be registered: Failed to register hotkey: Another application already holds/);
    await page.screenshot({ path: join(screenshotDir, "main-shortcut-clash.png") });
    await page.click("text=Use a free shortcut");
    await page.waitForSelector("text=is now");
    assert.deepEqual(await calls("change_to_free_binding"), [{ id: "transcribe" }]);
    await reply("get_shortcut_clashes", []);
    await emit("shortcut-clashes-changed", null);
    await page.waitForSelector('[data-shortcut-clash="transcribe"]', { state: "detached" });
  });
});
