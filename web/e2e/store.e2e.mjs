// The pages' settings store against the real core: loading, writes that reach the store file,
// writes the core refuses, and changes announced by the core.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, missingPrerequisite, startDevServer } from "./browser.mjs";
import { missingCore, openPage, startCore } from "./core.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const state = (page) => page.evaluate(() => window.settingsStore.getState());

describe("settings store against the core", { skip: missing ?? false, timeout: 60_000 }, () => {
  let core, server, browser, page;
  before(async () => {
    core = await startCore();
    server = await startDevServer({ bridge: core.origin });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openPage(browser.context, core, { window: "main", url: `${server.url}/e2e/store/index.html` });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    await page.evaluate(() => window.settingsStore.getState().initialize());
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await core?.close();
  });

  it("loads the core's record and the defaults", async () => {
    const loaded = await state(page);
    assert.equal(loaded.isLoading, false);
    const reply = await page.evaluate(() => window.commands.getAppSettings());
    assert.equal(reply.status, "ok");
    // The record as the core sent it, with the store's defaults for the devices it leaves unset.
    assert.deepEqual(loaded.settings, {
      ...reply.data,
      selected_microphone: "Default",
      clamshell_microphone: "Default",
      selected_output_device: "Default",
    });
    assert.equal(reply.data.selected_microphone, null);
    assert.equal(Object.keys(loaded.defaultSettings).length, 82);
    assert.equal(loaded.settings.theme, "light");
  });

  it("writes a setting through to the store file", async () => {
    const shown = await page.evaluate(() => {
      const store = window.settingsStore;
      const written = store.getState().updateSetting("theme", "dark");
      const during = { theme: store.getState().settings.theme, busy: store.getState().isUpdatingKey("theme") };
      return written.then(() => ({ during, after: store.getState().settings.theme, busy: store.getState().isUpdatingKey("theme") }));
    });
    assert.deepEqual(shown, { during: { theme: "dark", busy: true }, after: "dark", busy: false });
    assert.equal((await core.storedSettings((record) => record.theme === "dark")).theme, "dark");
  });

  it("rolls back a write the core refuses, and only that key", async () => {
    const before = (await state(page)).settings;
    await page.evaluate(() =>
      Promise.all([
        window.settingsStore.getState().updateSetting("selected_microphone", "USB Microphone"),
        window.settingsStore.getState().updateSetting("sound_theme", "pop"),
      ]),
    );
    const after = (await state(page)).settings;
    assert.equal(after.selected_microphone, before.selected_microphone);
    assert.equal(after.sound_theme, "pop");
    const logged = await page.evaluate(() => window.consoleErrors);
    assert.ok(
      logged.some((line) => line.startsWith("Failed to update setting selected_microphone:")),
      logged.join("\n"),
    );
    assert.equal((await core.storedSettings((record) => record.sound_theme === "pop")).selected_microphone, null);
  });

  it("follows a change the core announces", async () => {
    assert.equal((await state(page)).settings.autostart_enabled, false);
    const reply = await page.evaluate(() => window.commands.changeAutostartSetting(true));
    assert.deepEqual(reply, { status: "ok", data: null });
    await page.waitForFunction(() => window.settingsStore.getState().settings.autostart_enabled === true);
  });
});
