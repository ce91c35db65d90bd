// The Debug page in Chromium against the core (quorvel_ipc_host): its setting rows (writes that
// reach the store file), and the live log under bursts, scrolling and copying in the main window.
// The test host sends the pages no log records of its own, so the records come through the
// core's event relay as "log://log" events, as the application's log sink sends them.
// Screenshots: debug.png, debug-live-log.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir, startDevServer } from "./browser.mjs";
import { coreEvents, missingCore, openPage, startCore } from "./core.mjs";
import { eventListened, openMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite();
const missingForCore = missing ?? missingCore();
if (missingForCore && process.env.CI === "true") throw new Error(missingForCore);

const row = (page, title) => page.locator("div.flex.gap-3", { has: page.getByText(title, { exact: true }) });

describe("debug page against the core", { skip: missingForCore ?? false, timeout: 90_000 }, () => {
  let core, server, browser, page;
  before(async () => {
    core = await startCore();
    server = await startDevServer({ bridge: core.origin });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openPage(browser.context, core, { window: "main", url: `${server.url}/e2e/debug/index.html` });
    await page.waitForSelector("[data-debug-page]");
    await page.waitForFunction(() => !document.querySelector('[data-debug-page] button[aria-haspopup="listbox"]:disabled'));
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await core?.close();
  });

  it("writes the paste delay at the slider's right end and resets it to the core's default", async () => {
    const defaults = await page.evaluate(() => window.__QUORVEL_IPC__.invoke("get_default_settings"));
    const slider = row(page, "Paste Delay (Before)").getByRole("slider");
    await slider.focus();
    await page.keyboard.press("End");
    assert.equal((await core.storedSettings((r) => r.paste_delay_ms === 5000)).paste_delay_ms, 5000);
    assert.equal(await row(page, "Paste Delay (Before)").locator("[data-slider-value]").textContent(), "5000ms");
    await row(page, "Paste Delay (Before)").getByRole("button", { name: "Reset Paste Delay (Before)" }).click();
    const reset = await core.storedSettings((r) => r.paste_delay_ms === defaults.paste_delay_ms);
    assert.equal(reset.paste_delay_ms, defaults.paste_delay_ms);
    assert.equal(await row(page, "Paste Delay (Before)").locator("[data-slider-value]").textContent(), `${defaults.paste_delay_ms}ms`);
  });

  it("stores the log level and the sound theme the user picks", async () => {
    await row(page, "Log Level").locator('button[aria-haspopup="listbox"]').click();
    await page.getByRole("option", { name: "Trace" }).click();
    assert.equal((await core.storedSettings((r) => r.log_level === "trace")).log_level, "trace");
    await row(page, "Sound Theme").locator('button[aria-haspopup="listbox"]').click();
    // The test host has no sound folder, so no custom sounds are offered.
    assert.deepEqual(await page.getByRole("option").allTextContents(), ["Marimba", "Pop"]);
    await page.getByRole("option", { name: "Pop" }).click();
    assert.equal((await core.storedSettings((r) => r.sound_theme === "pop")).sound_theme, "pop");
  });

  it("asks the shell for the onboarding previews", async () => {
    await page.getByRole("button", { name: "Permissions" }).click();
    await page.getByRole("button", { name: "Model Selection" }).click();
    assert.deepEqual(await page.evaluate(() => window.previews), ["accessibility", "model"]);
  });
});

describe("live log in the main window", { skip: missingForCore ?? false, timeout: 90_000 }, () => {
  let core, browser, page, events;
  before(async () => {
    core = await startCore();
    browser = await launchBrowser({ colorScheme: "light" });
    await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: core.origin });
    page = await openMainWindow(browser.context, core, {
      viewport: { width: 980, height: 700 },
      settle: (invoke) => invoke("change_debug_mode_setting", { enabled: true }),
    });
    const listened = eventListened(page, "log://log");
    await page.getByRole("button", { name: "Debug" }).click();
    await page.waitForSelector("[data-debug-page]");
    await listened;
    events = await coreEvents(page, { core });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });

  const burst = (count, from = 1) =>
    events.emitAll(
      Array.from({ length: count }, (_, k) => ["log://log", { level: ((from + k) % 5) + 1, message: `record ${from + k}` }]),
    );
  const lineCount = () => page.textContent("[data-line-count]");
  const list = () => page.locator("[data-log-list]");
  const scroll = () => list().evaluate((el) => ({ top: el.scrollTop, bottom: el.scrollHeight - el.clientHeight }));
  // Scrolls to `pixels` above the bottom. The list's scroll events are dispatched before the next
  // frame's callbacks: after two frames the page has seen where the user scrolled to.
  const scrollAbove = async (pixels) => {
    await list().evaluate((el, px) => el.scrollTo({ top: el.scrollHeight - el.clientHeight - px }), pixels);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  };
  // The scroll position once the list has followed to its bottom (it may follow a frame after
  // the lines arrive); as it is when it never does, so the assertion shows it.
  const scrollAtBottom = async () => {
    await page
      .waitForFunction(() => {
        const el = document.querySelector("[data-log-list]");
        return el.scrollHeight > el.clientHeight && el.scrollTop === el.scrollHeight - el.clientHeight;
      }, null, { timeout: 5000 })
      .catch(() => {});
    return scroll();
  };

  it("shows a burst of 1100 records as the last 1000 lines and follows them", async () => {
    await burst(1100);
    // The records reach the page one by one; the list shows them a frame later.
    await page.waitForFunction(() => document.querySelector("[data-log-line]:last-child")?.textContent.endsWith("record 1100"));
    assert.equal(await lineCount(), "1000 lines");
    assert.equal(await page.locator("[data-log-line]").count(), 1000);
    assert.match(await page.locator("[data-log-line]").first().textContent(), /^\d\d:\d\d:\d\d(TRACE|DEBUG|INFO|WARN|ERROR)record 101$/);
    const at = await scrollAtBottom();
    assert.ok(at.bottom > 0 && at.top === at.bottom, JSON.stringify(at));
    await page.evaluate(() => document.querySelector("[data-content-panel]").scrollTo({ top: 0 }));
    await page.screenshot({ path: join(screenshotDir, "debug.png") });
  });

  it("stops following after the user scrolls up by more than 24 px, and follows again at the bottom", async () => {
    await scrollAbove(200);
    await burst(20, 1101);
    await page.waitForFunction(() => document.querySelector("[data-log-line]:last-child").textContent.endsWith("record 1120"));
    // The view stays where the user left it (the browser keeps the shown lines in place as the
    // oldest drop off), well away from the bottom.
    const held = await scroll();
    assert.ok(held.bottom - held.top > 200, JSON.stringify(held));

    await scrollAbove(0);
    await burst(20, 1121);
    await page.waitForFunction(() => document.querySelector("[data-log-line]:last-child").textContent.endsWith("record 1140"));
    const at = await scrollAtBottom();
    assert.equal(at.top, at.bottom);
    assert.equal(await lineCount(), "1000 lines");
  });

  it("copies the shown lines as time, tag and message", async () => {
    await page.getByRole("button", { name: "Copy" }).click();
    await page.getByRole("button", { name: "Copied" }).waitFor();
    const copied = (await page.evaluate(() => navigator.clipboard.readText())).split("\n");
    assert.equal(copied.length, 1000);
    assert.match(copied[0], /^\d\d:\d\d:\d\d (TRACE|DEBUG|INFO|WARN|ERROR) record 141$/);
    assert.match(copied[999], /^\d\d:\d\d:\d\d TRACE record 1140$/);
    await page.getByRole("button", { name: "Copy" }).waitFor();
  });

  it("shows the records collected while paused on resume, the last 1000", async () => {
    await page.getByRole("button", { name: "Pause" }).click();
    await burst(1100, 2001);
    await page.getByRole("button", { name: "Resume" }).click();
    await page.waitForFunction(() => document.querySelector("[data-log-line]:last-child").textContent.endsWith("record 3100"));
    assert.match(await page.locator("[data-log-line]").first().textContent(), /record 2101$/);
    assert.equal(await lineCount(), "1000 lines");
    const warn = await page
      .locator("[data-log-line]", { hasText: "WARN" })
      .first()
      .evaluate((el) => getComputedStyle(el.lastElementChild).color);
    assert.notEqual(warn, await page.evaluate(() => getComputedStyle(document.body).color));
    await list().evaluate((el) => el.scrollTo({ top: el.scrollHeight - el.clientHeight - 120 }));
    await page.screenshot({ path: join(screenshotDir, "debug-live-log.png") });
  });

  it("clears the lines and shows the waiting text", async () => {
    await page.getByRole("button", { name: "Clear" }).click();
    await page.getByText("Waiting for logs… Entries appear here as the app emits them.").waitFor();
    assert.equal(await lineCount(), "0 lines");
    assert.equal(await page.getByRole("button", { name: "Copy" }).isDisabled(), true);
  });
});
