// The Models page and the footer's model selector against the real core's model commands: the
// catalogue's models as the core lists them, the search, the filters, a rescan and the selector's
// state with nothing downloaded.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir, startDevServer } from "./browser.mjs";
import { missingCore, openPage, startCore } from "./core.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const cardIds = (page, group) =>
  page.$$eval(`section[aria-label="${group}"] [data-model]`, (cards) => cards.map((c) => c.getAttribute("data-model")));

describe("Models page against the core", { skip: missing ?? false, timeout: 60_000 }, () => {
  // listed: the core's models; offered: those the page shows with nothing downloaded (no legacy ones).
  let core, server, browser, page, listed, offered;
  before(async () => {
    core = await startCore();
    server = await startDevServer({ bridge: core.origin });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openPage(browser.context, core, { window: "main", url: `${server.url}/e2e/models/index.html` });
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    const reply = await page.evaluate(() => window.commands.getAvailableModels());
    assert.equal(reply.status, "ok");
    listed = reply.data;
    offered = listed.filter((m) => !(typeof m.source === "object" && "Url" in m.source));
  });
  after(async () => {
    await browser?.close();
    await server?.close();
    await core?.close();
  });

  it("offers the core's models to download in the core's order, legacy ones left out", async () => {
    assert.ok(listed.length > 0, "the catalogue offers models");
    assert.ok(listed.every((m) => !m.is_downloaded), "a fresh data folder holds no model");
    assert.deepEqual(await cardIds(page, "Available to Download"), offered.map((m) => m.id));
    assert.deepEqual(await cardIds(page, "Downloaded Models"), []);
    const state = await page.evaluate(() => window.modelStore.getState());
    assert.equal(state.loading, false);
    assert.equal(state.error, null);
    mkdirSync(screenshotDir, { recursive: true });
    await page.screenshot({ path: join(screenshotDir, "chromium-models.png"), fullPage: false });
  });

  it("narrows the list by the search text and restores it", async () => {
    const wanted = offered[0];
    await page.fill('input[type="search"]', wanted.name.toUpperCase());
    const shown = await cardIds(page, "Available to Download");
    assert.ok(shown.includes(wanted.id));
    const expected = offered.filter((m) => `${m.name} ${m.description}`.toLowerCase().includes(wanted.name.toLowerCase()));
    assert.deepEqual(shown, expected.map((m) => m.id));
    await page.fill('input[type="search"]', "no model is called this");
    await page.waitForSelector("text=No models match this filter.");
    await page.fill('input[type="search"]', "");
  });

  it("keeps only models of the chosen language", async () => {
    await page.click('button:has-text("All Languages")');
    await page.fill('input[placeholder="Search languages..."]', "Russian");
    await page.press('input[placeholder="Search languages..."]', "Enter");
    const shown = await cardIds(page, "Available to Download").catch(() => []);
    const russian = offered.filter((m) => m.supported_languages.some((code) => code.split("-")[0] === "ru"));
    assert.deepEqual(shown, russian.map((m) => m.id));
    await page.click('button:has-text("Russian")');
    await page.click('button[role="option"]:has-text("All Languages")');
    assert.equal((await cardIds(page, "Available to Download")).length, offered.length);
  });

  it("rescans the model folders through the core", async () => {
    await page.click('button[aria-label^="Rescan for models"]');
    await page.waitForFunction(() => !window.modelStore.getState().isRescanning);
    assert.equal(await page.evaluate(() => window.modelStore.getState().error), null);
  });

  it("shows in the footer that no model is there yet", async () => {
    const current = await page.evaluate(() => window.modelStore.getState().currentModel);
    const text = await page.textContent("footer button");
    if (current === "") assert.equal(text, "No Model - Download Required");
    else assert.ok(text.length > 0);
    await page.click("footer button");
    await page.waitForSelector("text=No models available");
  });
});
