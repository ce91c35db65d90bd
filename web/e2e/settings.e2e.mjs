// The settings page in Chromium. Against the core (quorvel_ipc_host): the tabs debug mode lists
// and the General rows of stored settings.
// On an in-page fake core (e2e/settings), for what the test host does not run: shortcut capture
// with the browser's own key events (the host has no shortcut services), the General rows'
// microphones (no audio devices), the About tab's log folder (no log sink) and the Developer
// tab's latency table of past dictations and GPU list (no dictations, no GPU). The Speech &
// cleanup, Privacy and Developer tabs run against the core in orvana-tabs.e2e.mjs.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { browserSuite, launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { missingCore, startCore } from "./core.mjs";
import { coreNavigator, invokeOn, navigateTo, openMainWindow, reloadMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite();
const missingForCore = missing ?? missingCore();
if (missingForCore && process.env.CI === "true") throw new Error(missingForCore);

describe("settings page against the core", { skip: missingForCore ?? false, timeout: 90_000 }, () => {
  let core, browser, page, navigator;
  before(async () => {
    core = await startCore();
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, { viewport: { width: 1100, height: 720 } });
    navigator = await coreNavigator(browser.context, core);
  });
  after(async () => {
    await navigator?.close();
    await browser?.close();
    await core?.close();
  });

  const tabs = () => page.locator("nav:has(+ [data-settings-tab]) button").allTextContents();
  const shownTab = () => page.locator("[data-settings-tab]").getAttribute("data-settings-tab");

  it("lists the developer tab only in debug mode; a link to it falls back to General", async () => {
    await navigateTo(navigator, page, "settings:developer", "[data-settings-tab]");
    assert.deepEqual(await tabs(), ["General", "Speech & cleanup", "Privacy", "About"]);
    assert.equal(await shownTab(), "general");
    await page.screenshot({ path: join(screenshotDir, "settings-general.png"), fullPage: true });

    await invokeOn(page, "change_debug_mode_setting", { enabled: true });
    await navigateTo(navigator, page, "settings:developer", '[data-settings-tab="developer"]');
    assert.deepEqual(await tabs(), ["General", "Speech & cleanup", "Privacy", "About", "Developer"]);
  });

  it("general rows: a stored direct paste method, no overlay and the languages", async () => {
    await invokeOn(page, "change_paste_method_setting", { method: "direct" });
    await invokeOn(page, "change_overlay_style_setting", { style: "none" });
    await reloadMainWindow(page);
    await navigateTo(navigator, page, "settings:general", '[data-settings-tab="general"]');
    await page.getByRole("button", { name: "Direct" }).click();
    assert.equal(await page.getByRole("option", { name: "Direct" }).getAttribute("aria-disabled"), "true");
    await page.keyboard.press("Escape");
    assert.equal(await page.getByText("Overlay Position").count(), 0);
    await page.getByRole("button", { name: "English (English)" }).click();
    assert.deepEqual(await page.getByRole("option").allTextContents(), ["English (English)", "简体中文 (Simplified Chinese)"]);
    await page.keyboard.press("Escape");
  });
});

const bindings = {
  transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "option+space" },
  cancel: { id: "cancel", name: "Cancel", description: "", default_binding: "esc", current_binding: "esc" },
};

const presets = [
  { id: "groq", label: "Groq", base_url: "https://api.groq.com/openai/v1", api_style: "open_ai_compatible", default_model: "llama-3.1-8b-instant", reasoning_effort: null, supports_temperature: true, env_var: null, base_url_editable: false },
  { id: "custom", label: "Custom (OpenAI-compatible)", base_url: "http://localhost:11434/v1", api_style: "open_ai_compatible", default_model: "", reasoning_effort: null, supports_temperature: true, env_var: null, base_url_editable: true },
];

const status = {
  speech_provider: "soniox",
  speech_key_set: true,
  cleanup_enabled: true,
  cleanup_mode: "clear",
  llm_provider_id: "groq",
  llm_model: "",
  llm_key_set: true,
  llm_presets: presets,
  metrics_file: "/home/user/.local/share/app.quorvel.desktop/metrics/sessions.jsonl",
  privacy_notice_version: 2,
  groq_fallback_available: true,
  signed_in: true,
  keychain_unavailable: null,
};

const percentiles = (count, p50, p95) => ({ count, p50, p95, max: p95 });
const latency = {
  sessions: 12,
  inserted: 10,
  failures: 2,
  speculation_hits: 6,
  speculation_misses: 3,
  press_to_recording: percentiles(12, 85, 140),
  press_to_first_text: percentiles(0, null, null),
  release_to_transcript: percentiles(12, 310, 620),
  cleanup: percentiles(9, 240, null),
  insert: percentiles(10, 18, 42),
  release_to_insert: percentiles(10, 590, 980),
};

const accelerators = {
  transcribe: ["auto", "gpu", "cpu"],
  ort: ["cpu", "cuda"],
  gpu_devices: [
    { id: "0", name: "Radeon 780M", total_vram_mb: 8192 },
    { id: "1", name: "Tiny GPU", total_vram_mb: 512 },
  ],
};

describe("settings page in Chromium", { skip: missing ?? false, timeout: 240_000 }, () => {
  const suite = browserSuite();

  // A fresh page whose fake core holds `settings`; `fixtures` answers further commands with values.
  async function open(settings, options = {}) {
    const page = await suite.browser.context.newPage();
    await page.goto(`${suite.server.url}/e2e/settings/index.html`);
    await page.waitForSelector("body[data-ready]", { state: "attached" });
    return remount(page, settings, options);
  }

  // The page shown afresh on a new record, keeping the fake core's other answers.
  async function remount(page, settings, { tab = "general", fixtures = {} } = {}) {
    await page.evaluate(
      ([settings, fixtures]) => {
        for (const key of Object.keys(window.record)) delete window.record[key];
        Object.assign(window.record, structuredClone(settings));
        for (const [command, value] of Object.entries(fixtures)) window.shell.on(command, () => structuredClone(value));
      },
      [settings, fixtures],
    );
    await page.evaluate((tab) => window.mount(tab), tab);
    await page.waitForSelector("[data-settings-tab]");
    return page;
  }

  const calls = (page, command) => page.evaluate((c) => window.shell.callsOf(c), command);
  const box = (page) => page.locator("[data-binding-box]").first();
  const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `settings-${name}.png`), fullPage: true });

  it("records Shift+K from real key events, released in either order, and resumes the shortcuts", async () => {
    const page = await open({ bindings });
    for (const [first, second] of [["Shift", "k"], ["k", "Shift"]]) {
      await remount(page, { bindings });
      await box(page).click();
      assert.equal(await box(page).textContent(), "Press keys...");
      await page.keyboard.down("Shift");
      await page.keyboard.down("k");
      assert.equal(await box(page).textContent(), "Shift + K");
      await page.keyboard.up(first);
      await page.keyboard.up(second);
      await page.waitForFunction(() => window.shell.callsOf("resume_all_bindings").length === 1);
      assert.deepEqual(await calls(page, "suspend_all_bindings"), [{}]);
      assert.deepEqual(await calls(page, "change_binding"), [{ id: "transcribe", binding: "shift+k" }]);
      assert.equal(await box(page).textContent(), "Shift + K");
    }
    await page.close();
  });

  it("puts modifiers first, ignores a held key's repeats and takes a lone modifier", async () => {
    const cases = [
      [["k", "Shift"], "shift+k"],
      [["k", "k", "k", "Control"], "ctrl+k"],
      [["Shift"], "shift"],
      [["Alt", "Space"], "option+space"],
    ];
    const page = await open({ bindings });
    for (const [keys, expected] of cases) {
      await remount(page, { bindings });
      await box(page).click();
      for (const key of keys) await page.keyboard.down(key);
      for (const key of [...new Set(keys)].reverse()) await page.keyboard.up(key);
      await page.waitForFunction(() => window.shell.callsOf("change_binding").length > 0);
      assert.deepEqual(await calls(page, "change_binding"), [{ id: "transcribe", binding: expected }], keys.join(","));
    }
    await page.close();
  });

  it("a click outside restores the previous shortcut; a refused one is reported", async () => {
    const page = await open({ bindings });
    await box(page).click();
    await page.keyboard.down("Shift");
    await page.mouse.click(900, 40);
    await page.waitForFunction(() => window.shell.callsOf("resume_all_bindings").length === 1);
    assert.deepEqual(await calls(page, "change_binding"), [{ id: "transcribe", binding: "option+space" }]);
    await page.keyboard.up("Shift");
    assert.equal(await box(page).textContent(), "Option + Space");

    await page.evaluate(() =>
      window.shell.on("change_binding", ({ binding }) =>
        binding === "f9" ? { success: false, binding: null, error: "F9 is taken by another program" } : { success: true, binding: null, error: null },
      ),
    );
    await box(page).click();
    await page.keyboard.press("F9");
    await page.getByText("Failed to set shortcut: F9 is taken by another program").waitFor();
    assert.equal(await box(page).textContent(), "Option + Space");
    await page.close();
  });

  it("the hook variant: Secure Input is explained, Option alone and Option+Space are recorded", async () => {
    const page = await open({ bindings, keyboard_implementation: "kestrin_keys" });
    await page.evaluate(() => window.shell.on("start_kestrin_keys_recording", () => Promise.reject("secure-input-active")));
    await box(page).click();
    await page.getByText("Can't record shortcuts right now — macOS Secure Input is blocking key events.", { exact: false }).waitFor();
    await page.getByRole("button", { name: "How to fix" }).click();
    assert.equal((await page.evaluate(() => window.opened)).length, 1);

    await page.evaluate(() => {
      window.shell.on("start_kestrin_keys_recording", () => null).on("stop_kestrin_keys_recording", () => null);
    });
    const hook = (modifiers, key, down, hotkey) =>
      page.evaluate((p) => window.shell.emit("kestrin-keys-event", p), { modifiers, key, is_key_down: down, hotkey_string: hotkey });
    await box(page).click();
    await page.waitForFunction(() => window.shell.listenerCount("kestrin-keys-event") === 1);
    await hook(["option"], null, true, "option");
    assert.equal(await box(page).textContent(), "Option");
    await hook([], null, false, "");
    await page.waitForFunction(() => window.shell.callsOf("stop_kestrin_keys_recording").length === 1);

    await box(page).click();
    await page.waitForFunction(() => window.shell.listenerCount("kestrin-keys-event") === 1);
    await hook(["option"], null, true, "option");
    await hook(["option"], "space", true, "option+space");
    await hook(["option"], "space", false, "option");
    await page.waitForFunction(() => window.shell.callsOf("stop_kestrin_keys_recording").length === 2);
    assert.deepEqual(await calls(page, "change_binding"), [
      { id: "transcribe", binding: "option" },
      { id: "transcribe", binding: "option+space" },
    ]);
    await page.close();
  });

  it("general rows: the microphones", async () => {
    const page = await open(
      { bindings, selected_microphone: "USB Mic" },
      {
        fixtures: {
          get_available_microphones: [
            { index: "default", name: "default", is_default: true },
            { index: "1", name: "USB Mic", is_default: false },
          ],
          set_selected_microphone: null,
        },
      },
    );
    await page.getByRole("button", { name: "USB Mic" }).click();
    assert.deepEqual(await page.getByRole("option").allTextContents(), ["System default", "USB Mic"]);
    await page.getByRole("option", { name: "System default" }).click();
    await page.waitForFunction(() => window.shell.callsOf("set_selected_microphone").length === 1);
    assert.deepEqual(await calls(page, "set_selected_microphone"), [{ deviceName: "default" }]);
    await page.close();
  });

  it("about: the folders and documents", async () => {
    const page = await open(
      { bindings },
      {
        tab: "about",
        fixtures: {
          get_app_dir_path: "/home/user/.local/share/app.quorvel.desktop",
          get_log_dir_path: "/home/user/.local/state/app.quorvel.desktop/logs",
          open_legal_document: null,
        },
      },
    );
    await page.getByText("/home/user/.local/share/app.quorvel.desktop", { exact: true }).waitFor();
    await page.getByText("/home/user/.local/state/app.quorvel.desktop/logs", { exact: true }).waitFor();
    await page.getByText("Documents", { exact: true }).waitFor();
    const docs = ["privacy", "terms", "third_party_notices"];
    for (const [i, title] of ["Privacy notice", "Terms of Service", "Open-source licenses"].entries()) {
      const row = page.locator("span", { hasText: new RegExp(`^${title}$`) }).locator("xpath=ancestor::div[contains(concat(' ', @class, ' '), ' gap-3 ')][1]");
      await row.getByRole("button", { name: "Open" }).click();
      await page.waitForFunction((n) => window.shell.callsOf("open_legal_document").length === n, i + 1);
    }
    assert.deepEqual(await calls(page, "open_legal_document"), docs.map((doc) => ({ doc })));
    await shot(page, "about");
    await page.close();
  });

  it("developer: the latency table and the accelerators", async () => {
    const page = await open(
      { bindings, debug_mode: true, experimental_enabled: true, zelcor_accelerator: "gpu", zelcor_gpu_device: "0" },
      { tab: "developer", fixtures: { get_orvana_status: status, get_latency_summary: latency, get_available_accelerators: accelerators } },
    );
    await page.getByText("12 dictations · 10 inserted", { exact: false }).waitFor();
    const cells = await page.locator("tbody td:last-child").allTextContents();
    assert.deepEqual(cells, ["85 / 140 ms", "—", "310 / 620 ms", "240 / — ms", "18 / 42 ms", "590 / 980 ms"]);
    await page.getByRole("button", { name: "Radeon 780M (8.0 GB)" }).click();
    assert.deepEqual(await page.getByRole("option").allTextContents(), ["Auto", "Radeon 780M (8.0 GB)", "Tiny GPU (512 MB)", "CPU"]);
    await page.keyboard.press("Escape");
    await page.mouse.click(1000, 20);
    await shot(page, "developer");
    await page.close();
  });
});
