// The Home, History and Dictionary pages of the built main window against the real core: the
// dictionary written to the settings store, the history database read page by page as the list
// scrolls, recordings (espeak-ng speech) played through the bridge's file route, and the Home
// page's dashboard and clean-up switch. Screenshots: chromium-{home,history,dictionary}.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { missingCore, startCore } from "./core.mjs";
import { invokeOn, openMainWindow } from "./mainWindow.mjs";

const espeak = "/usr/bin/espeak-ng";
const python = "/usr/bin/python3";
const missing =
  missingPrerequisite() ??
  missingCore() ??
  (spawnSync(espeak, ["--version"]).status === 0 ? null : `${espeak} is not installed (Debian package espeak-ng)`);
if (missing && process.env.CI === "true") throw new Error(missing);

const ENTRIES = 65;
const RECORDED = [ENTRIES, ENTRIES - 1];

// Rows 1..65 in the core's history database, the two newest with an espeak-ng recording.
function seedHistory(dataDir) {
  const recordings = join(dataDir, "recordings");
  mkdirSync(recordings, { recursive: true });
  for (const id of RECORDED) {
    const made = spawnSync(espeak, ["-w", join(recordings, `quorvel-${id}.wav`), `This is dictation number ${id}.`]);
    assert.equal(made.status, 0, String(made.stderr));
  }
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for i in range(1, ${ENTRIES} + 1):
    name = f"quorvel-{i}.wav" if i in (${RECORDED.join(", ")}) else ""
    db.execute("INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) VALUES (?, ?, 0, '', ?)",
               (name, 1700000000 + i * 60, f"Dictation number {i}."))
db.commit()
`;
  const inserted = spawnSync(python, ["-c", script, join(dataDir, "history.db")]);
  assert.equal(inserted.status, 0, String(inserted.stderr));
}

const invoke = invokeOn;
const audioState = (page) =>
  page.$$eval("[data-entry] audio", (els) => els.map((a) => ({ paused: a.paused, time: a.currentTime, src: a.src })));

describe("Home, History and Dictionary against the core", { skip: missing ?? false, timeout: 120_000 }, () => {
  let core, browser, page;
  before(async () => {
    core = await startCore();
    seedHistory(core.dataDir);
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, {
      viewport: { width: 980, height: 700 },
      settle: async (invoke) => {
        await invoke("set_orvana_flag", { name: "history_enabled", value: true });
        await invoke("set_cleanup_enabled", { enabled: false });
      },
    });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
  });

  const open = (section) => page.click(`nav button:has-text("${section}")`);
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `chromium-${name}.png`) });

  it("shows the core's week, the hint and turns clean-up on with the chosen mode", async () => {
    const record = await invoke(page, "get_app_settings");
    await page.waitForSelector("text=Nothing dictated yet");
    assert.equal(await page.$$eval("[data-day]", (days) => days.length), 7);
    assert.ok(await page.isVisible("text=0 dictations, day by day"));
    const caps = await page.$$eval("[data-hold-hint] kbd", (keys) => keys.map((k) => k.textContent));
    const binding = record.bindings.transcribe.current_binding;
    assert.equal(caps.length, binding.split("+").length);
    assert.deepEqual(
      await page.$$eval('[role="radio"]', (modes) => modes.map((m) => m.getAttribute("aria-checked"))),
      ["false", "false", "false"],
    );
    await shot("home");
    await page.click('[role="radio"]:has-text("Structured")');
    const stored = await core.storedSettings((s) => s.cleanup_mode === "structured" && s.cleanup_enabled === true);
    assert.equal(stored.cleanup_mode, "structured");
    assert.equal(await page.getAttribute('[role="radio"]:has-text("Structured")', "aria-checked"), "true");
  });

  it("adds, refuses and removes dictionary terms in the stored settings", async () => {
    await open("Dictionary");
    const field = 'input[placeholder^="Add a term"]';
    await page.fill(field, "Foo, bar；baz、qux; quux");
    await page.press(field, "Enter");
    let stored = await core.storedSettings((s) => (s.custom_words ?? []).length === 5);
    assert.deepEqual(stored.custom_words, ["quux", "qux", "baz", "bar", "Foo"]);
    assert.equal(await page.inputValue(field), "");
    await page.fill(field, "FOO");
    await page.click('button:has-text("Add")');
    await page.waitForSelector('text="FOO" is already in your dictionary');
    assert.equal(await page.inputValue(field), "FOO");
    await page.fill(field, "Kubernetes, useEffect");
    await page.press(field, "Enter");
    await page.waitForSelector("text=7 terms");
    await shot("dictionary");
    await page.click('button[aria-label="Remove bar"]');
    stored = await core.storedSettings((s) => !(s.custom_words ?? []).includes("bar"));
    assert.deepEqual(stored.custom_words, ["useEffect", "Kubernetes", "quux", "qux", "baz", "Foo"]);
  });

  it("lists the history newest first and loads older pages as the list scrolls", async () => {
    await open("History");
    await page.waitForSelector("[data-entry]");
    const ids = () => page.$$eval("[data-entry]", (rows) => rows.map((r) => Number(r.getAttribute("data-entry"))));
    assert.deepEqual(await ids(), Array.from({ length: 30 }, (_, i) => ENTRIES - i));
    assert.ok(await page.isVisible('button:has-text("Open Recordings Folder")'));
    assert.equal(await page.$$eval('[data-entry="63"] button[aria-label="Re-transcribe"]', (b) => b.length), 0);
    await shot("history");
    for (const count of [60, ENTRIES]) {
      await page.$eval("[data-history-sentinel]", (el) => el.scrollIntoView());
      await page.waitForFunction((n) => document.querySelectorAll("[data-entry]").length === n, count);
    }
    assert.deepEqual(await ids(), Array.from({ length: ENTRIES }, (_, i) => ENTRIES - i));
    await page.$eval("main, [data-content-panel]", (el) => el.scrollTo(0, 0));
  });

  it("plays one recording at a time through the core's file route", async () => {
    await page.click(`[data-entry="${RECORDED[0]}"] button[aria-label="Play"]`);
    await page.waitForFunction(() => {
      const a = document.querySelector("[data-entry] audio");
      return a && !a.paused && a.currentTime > 0;
    });
    const [first] = await audioState(page);
    assert.ok(first.src.includes("/__ipc/file/"), first.src);
    const served = await page.evaluate((src) => fetch(src).then((r) => [r.status, r.headers.get("content-type")]), first.src);
    assert.deepEqual(served, [200, "audio/wav"]);
    await page.click(`[data-entry="${RECORDED[1]}"] button[aria-label="Play"]`);
    await page.waitForFunction(() => {
      const [a, b] = document.querySelectorAll("[data-entry] audio");
      return a.paused && !b.paused && b.currentTime > 0;
    });
    await page.click(`[data-entry="${RECORDED[1]}"] button[aria-label="Pause"]`);
    await page.waitForFunction(() => document.querySelectorAll("[data-entry] audio")[1].paused);
  });

  it("moves the recording only when a drag of the slider is released", async () => {
    const slider = page.locator(`[data-entry="${RECORDED[1]}"] input[type="range"]`);
    const box = await slider.boundingBox();
    const before = (await audioState(page))[1].time;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.8, box.y + box.height / 2, { steps: 5 });
    const dragged = Number(await slider.inputValue());
    assert.ok(dragged > before + 0.3, `slider at ${dragged}, audio at ${before}`);
    assert.equal((await audioState(page))[1].time, before);
    await page.mouse.up();
    await page.waitForFunction((v) => Math.abs(document.querySelectorAll("[data-entry] audio")[1].currentTime - v) < 0.05, dragged);
  });

  it("stars an entry in the database and deletes another", async () => {
    await page.click('[data-entry="62"] button[aria-label="Save transcription"]');
    await page.waitForSelector('[data-entry="62"] button[aria-label="Remove from saved"]');
    await page.click('[data-entry="61"] button[aria-label="Delete entry"]');
    await page.waitForFunction(() => !document.querySelector('[data-entry="61"]'));
    // The page shows the star and drops the row at once; the core's save and delete may still be
    // on their way, so the database is read until both are in.
    const stored = async () =>
      (await invoke(page, "get_history_entries", { cursor: 63, limit: 2 })).entries.map((e) => [e.id, e.saved]);
    const expected = JSON.stringify([
      [62, true],
      [60, false],
    ]);
    while (JSON.stringify(await stored()) !== expected) await page.waitForTimeout(50);
    assert.equal(JSON.stringify(await stored()), expected);
  });
});
