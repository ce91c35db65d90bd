// The recording overlay page in Chromium against the core (quorvel_ipc_host), with the page's
// clock under the test's control: each view, the meter, the live transcript, the timer, the
// loading hint, notices, the position, the theme and the cancel button. The test host runs no
// dictation, so the dictation's events come through the core's event relay, as another window's
// would. Screenshots: overlay-<state>.png.
import { after, before, beforeEach, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { coreEvents, missingCore, openPage, recordInvokes, startCore, waitFor } from "./core.mjs";
import { eventListened, invokeOn } from "./mainWindow.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const PANEL = { width: 400, height: 120 };
const PILL = { width: 256, height: 50 };

describe("recording overlay", { skip: missing ?? false, timeout: 240_000 }, () => {
  let core, browser, page, mainWindow, sent, events;
  // The overlay may not change settings; the main window does.
  const setPosition = (position) => invokeOn(mainWindow, "change_overlay_position_setting", { position });

  // One page for the suite; between tests the core hides the overlay and the test puts back what
  // a test changed (a hidden overlay keeps no notice, and every show resets the dictation's state).
  before(async () => {
    core = await startCore();
    browser = await launchBrowser({ colorScheme: "light" });
    mkdirSync(screenshotDir, { recursive: true });
    mainWindow = await openPage(browser.context, core, { window: "main", path: "/" });
    page = await browser.context.newPage();
    await page.clock.install({ time: 0 });
    await page.addInitScript({ content: core.initScript("recording_overlay") });
    await page.setViewportSize(PILL);
    sent = recordInvokes(page);
    const listened = eventListened(page, "stream-phase-event");
    await page.goto(`${core.origin}/src/overlay/index.html`);
    // Morphs end at once, so sizes and screenshots show each view as it settles.
    await page.addStyleTag({ content: "*, *::before { transition: none !important; }" });
    await listened;
    events = await coreEvents(page);
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });
  beforeEach(async () => {
    await page.clock.resume();
    await setPosition("bottom");
    await events.emitAll([
      ["hide-overlay", null],
      ["model-state-changed", { event_type: "loading_completed" }],
      ["theme-changed", "light"],
    ]);
    await page.waitForFunction(() => !document.querySelector(".ov-stage") && document.documentElement.dataset.theme === "light");
    await page.setViewportSize(PILL);
  });

  const emit = (event, payload = null) => events.emit(event, payload);
  const show = async (state) => {
    await page.setViewportSize(state === "streaming" || state === "notice" ? PANEL : PILL);
    await emit("show-overlay", state);
  };
  // The page applies a state after its language and settings reads; wait for the drawn card.
  const card = async (selector = ".scard") => {
    await page.waitForSelector(selector);
    return page.$eval(selector, (el) => ({
      classes: el.className,
      width: el.offsetWidth,
      text: el.textContent,
    }));
  };
  const bars = () => page.$$eval(".sbar", (els) => els.map((el) => parseFloat(el.style.height)));
  // Page time stands still from here until the next screenshot (which needs frames, so time flows again).
  const pauseClock = async () => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  // Resolves once the page has drawn two frames: what an event before it changed is on screen.
  const drawn = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const shot = async (name) => {
    await page.clock.resume();
    await drawn();
    await page.screenshot({ path: join(screenshotDir, `overlay-${name}.png`) });
  };
  // The card once its width is `width` (a loaded machine may draw late); a card that never gets
  // there is returned as it is, so the assertion names the width it has.
  const cardOfWidth = async (width) => {
    await page
      .waitForFunction((w) => document.querySelector(".scard")?.offsetWidth === w, width, { timeout: 5000 })
      .catch(() => {});
    return card();
  };

  it("draws nothing before the first show", async () => {
    assert.equal(await page.$(".ov-stage"), null);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  });

  it("shows the compact pill arming, then ready on recording-ready", async () => {
    await show("recording");
    await card(".scard.compact");
    assert.equal((await cardOfWidth(172)).width, 172);
    assert.ok(await page.$(".ov-stage.bottom.ov-fade.show"));
    assert.ok(await page.$(".sdot.arming"));
    assert.ok(await page.$(".swave.arming"));
    assert.equal(await page.$(".stimer"), null);
    assert.equal(await page.$eval(".sx", (el) => el.getAttribute("aria-label")), "cancel");
    await shot("recording-arming");
    await emit("recording-ready");
    await page.waitForSelector(".sdot.ready");
    assert.ok(await page.$(".swave.ready"));
    await emit("mic-level", [0.2, 0.5, 0.9, 1, 0.7, 0.4, 0.6, 0.3, 0.1]);
    await emit("mic-level", [0.2, 0.5, 0.9, 1, 0.7, 0.4, 0.6, 0.3, 0.1]);
    await page.waitForFunction(() => [...document.querySelectorAll(".sbar")].some((bar) => parseFloat(bar.style.height) > 3));
    await shot("recording");
  });

  it("smooths the meter: 0.5 held converges to 12.2 px, 2 gives 18 px, a short payload lets the rest decay", async () => {
    await show("recording");
    await card();
    await events.emitAll(new Array(40).fill(["mic-level", [0.5, 2, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1]]));
    let heights = await bars();
    assert.equal(heights.length, 9);
    assert.ok(Math.abs(heights[0] - (3 + Math.pow(0.5, 0.7) * 15)) < 0.05, String(heights[0]));
    assert.ok(Math.abs(heights[0] - 12.2) < 0.1);
    assert.equal(heights[1], 18);
    assert.equal(heights[2], 3);
    assert.ok(heights[8] > 17.9, String(heights[8]));
    const ninth = [heights[8]];
    for (let i = 0; i < 3; i++) {
      await emit("mic-level", [0.5, 2, 0, 0, 0, 0, 0, 0]);
      ninth.push((await bars())[8]);
    }
    assert.ok(ninth.every((h, i) => i === 0 || h < ninth[i - 1]), ninth.join());
    heights = await bars();
    assert.ok(Math.abs(heights[0] - 12.2) < 0.1);
    await events.emitAll(new Array(40).fill(["mic-level", [0.5, 2, 0, 0, 0, 0, 0, 0]]));
    assert.ok((await bars())[8] < 3.01);
  });

  it("keeps the meter and the ready dot when the dictation stops, and widens to the working pill", async () => {
    await show("recording");
    await card();
    await emit("recording-ready");
    await emit("mic-level", [1, 1, 1, 1, 1, 1, 1, 1, 1]);
    await show("transcribing");
    const pill = await card(".scard.compact.cworking");
    assert.equal(pill.text, "Transcribing...");
    assert.ok(await page.$(".sspinner"));
    assert.equal((await cardOfWidth(216)).width, 216);
    await shot("transcribing");
    await emit("model-state-changed", { event_type: "loading_started" });
    await page.waitForFunction(() => document.querySelector(".swork-label").textContent === "Loading model...");
    await show("processing");
    await page.waitForFunction(() => document.querySelector(".swork-label").textContent === "Processing...");
    await show("recording");
    await card(".sdot.arming");
    assert.ok(await page.$(".sdot.arming"));
    assert.deepEqual(await bars(), new Array(9).fill(3));
  });

  it("opens the live card when text arrives, with the caret and the timer", async () => {
    await page.setViewportSize(PANEL);
    await pauseClock();
    await show("streaming");
    let live = await card();
    assert.equal((await cardOfWidth(184)).width, 184);
    assert.doesNotMatch(live.classes, /open/);
    await emit("recording-ready");
    await page.clock.runFor(7000);
    await emit("stream-text-event", { committed: "hello", tentative: "wor" });
    await page.waitForSelector(".scard.open");
    assert.equal(await page.$eval(".stext-cap p", (el) => el.textContent), "hello wor");
    assert.ok(await page.$(".stext-cap p .scaret"));
    assert.equal(await page.$eval(".stimer", (el) => el.textContent), "0:07");
    await page.clock.runFor(58_000);
    assert.equal(await page.$eval(".stimer", (el) => el.textContent), "1:05");
    live = await cardOfWidth(392);
    assert.equal(live.width, 392);
    await shot("streaming");

    await emit("stream-phase-event", { phase: "working", kind: "polishing" });
    await page.waitForSelector(".sspinner");
    assert.equal(await page.$eval(".swork-label", (el) => el.textContent), "Processing...");
    assert.equal(await page.$(".stext-cap .scaret"), null);
    assert.match((await card()).classes, /open/);
    await shot("streaming-working");
  });

  it("narrows to the working pill when the stop comes without text", async () => {
    await show("streaming");
    await card();
    await emit("stream-phase-event", { phase: "working", kind: "transcribing" });
    await page.waitForSelector(".scard.working");
    const pill = await cardOfWidth(216);
    assert.equal(pill.width, 216);
    assert.equal(pill.text, "Transcribing...");
    await shot("streaming-working-pill");
  });

  it("shows the loading hint only after 2 s of loading, restarts the wait, and holds the card open until working", async () => {
    await pauseClock();
    await show("streaming");
    await card();
    await emit("model-state-changed", { event_type: "loading_started" });
    await page.clock.runFor(1900);
    await emit("model-state-changed", { event_type: "loading_completed" });
    await page.clock.runFor(500);
    assert.equal(await page.$(".sloading"), null);

    await emit("model-state-changed", { event_type: "loading_started" });
    await page.clock.runFor(1500);
    await emit("model-state-changed", { event_type: "loading_started" });
    await page.clock.runFor(1500);
    assert.equal(await page.$(".sloading"), null);
    await page.clock.runFor(500);
    await page.waitForSelector(".scard.open .sloading");
    assert.equal(await page.$eval(".sloading", (el) => el.textContent), "Loading model...");
    assert.equal(await page.$(".scaret"), null);
    await shot("streaming-loading");

    await emit("model-state-changed", { event_type: "loading_completed" });
    await page.waitForFunction(() => !document.querySelector(".sloading"));
    assert.match((await card()).classes, /open/);
    await emit("stream-phase-event", { phase: "working", kind: "transcribing" });
    await page.waitForSelector(".scard.working");
    assert.doesNotMatch((await card()).classes, /open/);
  });

  it("follows the text until the reader scrolls up more than 16 px, and again near the end", async () => {
    await show("streaming");
    await card();
    const words = (n) => Array.from({ length: n }, (_, i) => `word${i}`).join(" ");
    await emit("stream-text-event", { committed: words(60), tentative: "" });
    await page.waitForSelector(".stext-cap.overflowing");
    const distance = () => page.$eval(".stext-cap", (el) => el.scrollHeight - el.scrollTop - el.clientHeight);
    assert.ok((await distance()) <= 1);
    await page.$eval(".stext-cap", (el) => {
      el.scrollTop = el.scrollTop - 40;
      el.dispatchEvent(new Event("scroll"));
    });
    await emit("stream-text-event", { committed: words(70), tentative: "" });
    await page.waitForFunction(() => document.querySelector(".stext-cap p").textContent.includes("word69"));
    assert.ok((await distance()) > 16);
    await page.$eval(".stext-cap", (el) => {
      el.scrollTop = el.scrollHeight - el.clientHeight - 10;
      el.dispatchEvent(new Event("scroll"));
    });
    await emit("stream-text-event", { committed: words(80), tentative: "" });
    await page.waitForFunction(() => document.querySelector(".stext-cap p").textContent.includes("word79"));
    assert.ok((await distance()) <= 1);
    await shot("streaming-overflowing");

    await page.$eval(".stext-cap", (el) => {
      el.scrollTop = 0;
      el.dispatchEvent(new Event("scroll"));
    });
    await show("streaming");
    await page.waitForFunction(() => !document.querySelector(".stext-cap.overflowing"));
    assert.equal(await page.$eval(".stext-cap p", (el) => el.textContent), "");
    await emit("stream-text-event", { committed: words(80), tentative: "" });
    await page.waitForSelector(".stext-cap.overflowing");
    assert.ok((await distance()) <= 1);
  });

  it("shows notices with their reason and the kind's dot", async () => {
    await show("notice");
    await emit("orvana-notice", { kind: "copied", key: "orvana.notice.copied", detail: "focuslost" });
    await page.waitForSelector(".snotice-dot.copied");
    assert.equal(
      await page.$eval(".stext-cap p", (el) => el.textContent),
      "Not pasted — the text is on your clipboard. Press Ctrl+V. (window lost focus)",
    );
    assert.equal(await page.$eval(".snotice-dot", (el) => getComputedStyle(el).backgroundColor), "rgb(245, 158, 11)");
    assert.equal(await page.$eval(".swork-label", (el) => el.textContent), "Quorvel");
    assert.equal(await page.$(".sx"), null);
    assert.equal(await page.$(".swave"), null);

    await show("notice");
    await emit("orvana-notice", { kind: "error", key: "orvana.notice.busy", detail: "stream_busy" });
    await page.waitForFunction(() => document.querySelector(".stext-cap p").textContent.endsWith("(stream_busy)"));
    assert.equal(await page.$eval(".snotice-dot", (el) => getComputedStyle(el).backgroundColor), "rgb(239, 68, 68)");
    await emit("orvana-notice", { kind: "info", key: "orvana.notice.cleanupFailed", detail: null });
    await page.waitForFunction(
      () => document.querySelector(".stext-cap p").textContent === "AI cleanup failed — inserted the transcript as recognized.",
    );
    await emit("orvana-notice", { kind: "other", key: "orvana.notice.noSuchNotice" });
    await page.waitForFunction(() => document.querySelector(".stext-cap p").textContent === "orvana.notice.noSuchNotice");
    assert.equal(await page.$eval(".snotice-dot", (el) => getComputedStyle(el).backgroundColor), "rgb(156, 163, 175)");
  });

  it("shows the compact pill for a notice state without a notice, also after a hidden notice", async () => {
    await show("notice");
    await card(".scard.compact");
    assert.ok(await page.$(".sdot.arming"));
    await emit("orvana-notice", { kind: "copied", key: "orvana.notice.copied" });
    await page.waitForSelector(".snotice-dot");
    await emit("hide-overlay");
    await page.waitForFunction(() => !document.querySelector(".ov-stage"));
    await show("notice");
    await card(".scard.compact");
    assert.equal(await page.$(".snotice-dot"), null);
  });

  it("hangs from the top edge with the base row above the text", async () => {
    await setPosition("top");
    await show("streaming");
    await card();
    await emit("stream-text-event", { committed: "from the top", tentative: "" });
    await page.waitForSelector(".scard.open");
    await page.waitForSelector(".ov-stage.top");
    const boxes = await page.evaluate(() => {
      const box = (s) => document.querySelector(s).getBoundingClientRect();
      return { card: box(".scard").top, base: box(".sbase").top, text: box(".stext").top };
    });
    assert.ok(boxes.card < 2, JSON.stringify(boxes));
    assert.ok(boxes.base < boxes.text, JSON.stringify(boxes));
    assert.equal(await page.$eval(".stext-cap", (el) => getComputedStyle(el).maskImage), "none");
    await shot("streaming-top");
  });

  it("applies theme-changed", async () => {
    await emit("theme-changed", "dark");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await show("streaming");
    await card();
    await emit("recording-ready");
    await emit("stream-text-event", { committed: "Dark theme", tentative: " text" });
    await page.waitForSelector(".scard.open");
    await shot("streaming-dark");
  });

  it("cancels through the core and draws nothing after hide-overlay, even on a late recording-ready", async () => {
    await show("recording");
    await card();
    await page.click(".sx");
    await waitFor(() => (sent.calls("cancel_operation").length === 1 ? true : null));
    await emit("hide-overlay");
    await page.waitForFunction(() => !document.querySelector(".ov-stage"));
    await emit("recording-ready");
    await drawn();
    assert.equal(await page.$(".ov-stage"), null);
    assert.equal(await page.evaluate(() => document.getElementById("root").childElementCount), 0);
  });
});
