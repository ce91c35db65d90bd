// The built pages against the real core: commands, settings on disk, events between the two
// windows, the access table and the transport's failure answers.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { missingCore, openPage, startCore } from "./core.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const invoke = (page, cmd, args) => page.evaluate(([c, a]) => window.__QUORVEL_IPC__.invoke(c, a), [cmd, args]);
// The rejection value of an invoke, or "resolved".
const rejection = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.__QUORVEL_IPC__.invoke(c, a).then(() => "resolved", (error) => error), [cmd, args]);

// Subscribes the page to `event`; the payloads it receives collect in window.received[name].
const listen = (page, event, name = event) =>
  page.evaluate(
    async ([e, n]) => {
      const ipc = window.__QUORVEL_IPC__;
      window.received ??= {};
      window.received[n] = [];
      const handler = ipc.transformCallback((message) => window.received[n].push(message.payload));
      return ipc.invoke("plugin:event|listen", { event: e, target: { kind: "Any" }, handler });
    },
    [event, name],
  );
// The `count`-th payload of window.received[name], once it has come.
const nextPayload = async (page, name, count) => {
  await page.waitForFunction(([n, c]) => window.received[n].length >= c, [name, count]);
  return page.evaluate(([n, c]) => window.received[n][c - 1], [name, count]);
};

describe("pages against the core", { skip: missing ?? false, timeout: 60_000 }, () => {
  let core, browser, main, overlay;
  before(async () => {
    core = await startCore();
    browser = await launchBrowser({ colorScheme: "light" });
    main = await openPage(browser.context, core, { window: "main", path: "/" });
    overlay = await openPage(browser.context, core, { window: "recording_overlay", path: "/src/overlay/" });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });

  it("serves the main page the record of a new installation", async () => {
    const record = await invoke(main, "get_app_settings");
    assert.equal(Object.keys(record).length, 82);
    assert.equal(record.theme, "light");
    assert.deepEqual(Object.keys(record.bindings).sort(), ["cancel", "transcribe", "transcribe_with_post_process"]);
    const defaults = await invoke(main, "get_default_settings");
    assert.deepEqual(Object.keys(defaults), Object.keys(record));
    mkdirSync(screenshotDir, { recursive: true });
    // The overlay page opened last; a page behind it may get no frame to capture.
    await main.bringToFront();
    await main.screenshot({ path: join(screenshotDir, "chromium-main.png") });
  });

  it("gives the pages the system values and the application's name and version", async () => {
    assert.equal(await main.evaluate(() => document.documentElement.dataset.platform), "linux");
    assert.deepEqual(await overlay.evaluate(() => window.__QUORVEL_IPC__.os), {
      platform: "linux",
      osType: "linux",
      arch: "x86_64",
    });
    assert.equal(await invoke(main, "plugin:app|name"), "Quorvel");
    assert.match(await invoke(overlay, "plugin:app|version"), /^\d+\.\d+\.\d+/);
  });

  it("stores a theme change and tells the overlay", async () => {
    await listen(overlay, "theme-changed");
    assert.equal(await invoke(main, "change_theme_setting", { theme: "dark" }), null);
    assert.equal(await nextPayload(overlay, "theme-changed", 1), "dark");
    const stored = await core.storedSettings((record) => record.theme === "dark");
    assert.equal(stored.theme, "dark");
    assert.equal((await invoke(overlay, "get_app_settings")).theme, "dark");
  });

  it("answers refused, unknown and malformed calls with the core's texts", async () => {
    const cases = [
      [overlay, "plugin:autostart|enable", {}, "Command plugin:autostart|enable not allowed by ACL"],
      [overlay, "change_theme_setting", { theme: "light" }, "Command change_theme_setting not allowed by ACL"],
      [main, "nope", {}, "Command nope not found"],
      [
        main,
        "change_theme_setting",
        "dark",
        "invalid args `theme` for command `change_theme_setting`: command change_theme_setting missing required key theme",
      ],
      [main, "change_theme_setting", { theme: "blue" }, "Invalid theme 'blue': expected one of system, light, dark"],
    ];
    for (const [page, cmd, args, text] of cases) {
      assert.equal(await rejection(page, cmd, args), text, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.equal((await invoke(main, "get_app_settings")).theme, "dark");
  });

  it("delivers a burst of calls and their events in the order sent", async () => {
    await listen(overlay, "theme-changed", "burst");
    const themes = ["dark", "system", "light", "dark", "light", "system", "dark", "light", "system", "dark"];
    await main.evaluate(
      (sequence) => Promise.all(sequence.map((theme) => window.__QUORVEL_IPC__.invoke("change_theme_setting", { theme }))),
      themes,
    );
    await nextPayload(overlay, "burst", themes.length);
    assert.deepEqual(await overlay.evaluate(() => window.received.burst), themes);
    assert.equal((await invoke(main, "get_app_settings")).theme, "dark");
  });

  it("rejects with an Error when the bridge does not take the text", async () => {
    const stranger = await browser.context.newPage();
    await stranger.addInitScript({ content: core.initScript("main").replace(core.token, "0".repeat(core.token.length)) });
    await stranger.goto(`${core.origin}/`);
    const failure = await stranger.evaluate(() =>
      window.__QUORVEL_IPC__.invoke("get_app_settings").then(
        () => "resolved",
        (error) => ({ isError: error instanceof Error, message: error.message }),
      ),
    );
    assert.deepEqual(failure, { isError: true, message: "the bridge refused the text (403)" });
    await stranger.close();
  });

  it("stops delivering to a handler once it is unlistened", async () => {
    // The dropped subscription is older than the kept one, so its text would arrive first.
    const dropped = await listen(main, "theme-changed", "dropped");
    await invoke(main, "plugin:event|unlisten", { event: "theme-changed", eventId: dropped });
    await listen(main, "theme-changed", "kept");
    await invoke(main, "change_theme_setting", { theme: "light" });
    assert.equal(await nextPayload(main, "kept", 1), "light");
    assert.deepEqual(await main.evaluate(() => window.received.dropped), []);
  });

  it("carries a page's emit to the other window", async () => {
    await listen(main, "navigate");
    await invoke(overlay, "plugin:event|emit", { event: "navigate", payload: "settings:engine" });
    assert.equal(await nextPayload(main, "navigate", 1), "settings:engine");
  });
});
