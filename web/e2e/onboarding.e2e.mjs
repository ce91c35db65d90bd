// Onboarding in Chromium: a first start walked through against a core stand-in on a macOS persona
// (data notice, permissions with a grant, model choice, test dictation on the pad, finish: the
// macOS permission plugin and a dictation's typed result are not in the test host), and a fresh
// data folder of the real core from the data notice through the sign-in step with a scripted
// cloud service. Screenshots: onboarding-<step>.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmdirSync } from "node:fs";
import { join } from "node:path";
import { browserSuite, launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { missingCore, openPage, startCore } from "./core.mjs";
import { startCloudService } from "./cloudService.mjs";
import { fakeCoreOf, openFakeCorePage, orvanaStatus } from "./fakeCore.mjs";

const missing = missingPrerequisite();
if (missing && process.env.CI === "true") throw new Error(missing);

const transcribe = {
  id: "transcribe",
  name: "Transcribe",
  description: "Converts your speech into text.",
  default_binding: "option+space",
  current_binding: "option+space",
};
const settings = (changes) => ({
  onboarding_completed: false,
  privacy_consent_version: 0,
  speech_provider: "local",
  theme: "light",
  app_language: "en",
  debug_mode: false,
  shortcut_activation: "hold_or_toggle",
  keyboard_implementation: "tauri",
  autostart_enabled: false,
  bindings: { transcribe },
  ...changes,
});
const catalogueModel = (id, changes) => ({
  id,
  name: id,
  description: `About ${id}`,
  filename: `${id}.gguf`,
  source: { HuggingFace: { repo_id: `org/${id}`, revision: "main" } },
  size_mb: 480,
  is_downloaded: false,
  is_downloading: false,
  partial_size: 0,
  is_directory: false,
  engine_type: "ZelcorEngine",
  accuracy_score: 0.8,
  speed_score: 0.7,
  supports_translation: false,
  is_recommended: false,
  supported_languages: ["en"],
  supports_language_selection: false,
  is_custom: false,
  supports_streaming: false,
  supports_language_detection: false,
  ...changes,
});
const replies = (record) => ({
  get_app_settings: record,
  get_default_settings: record,
  check_custom_sounds: { start: false, stop: false },
  is_update_checks_locked: false,
  is_updater_configured: true,
  get_orvana_status: orvanaStatus({ speech_provider: record.speech_provider, privacy_notice_version: 2 }),
  accept_privacy_notice: null,
  open_legal_document: null,
  "plugin:macos-permissions|check_microphone_permission": true,
  "plugin:macos-permissions|check_accessibility_permission": false,
  "plugin:macos-permissions|request_accessibility_permission": null,
  "plugin:app|version": "0.1.3",
  "plugin:os|locale": "en-US",
  "plugin:opener|open_url": null,
  initialize_input_system: null,
  initialize_shortcuts: null,
  get_available_microphones: [],
  get_available_output_devices: [],
  get_secure_input_status: null,
  get_shortcut_clashes: [],
  is_tray_available: true,
  get_available_models: [
    catalogueModel("parakeet-tdt-0.6b-v3", { is_downloaded: true, is_recommended: true }),
    catalogueModel("moonshine-base", { is_recommended: true }),
    catalogueModel("small", { is_recommended: true }),
    catalogueModel("turbo"),
  ],
  get_current_model: "",
  set_active_model: null,
  is_recording: false,
  toggle_dictation: null,
  set_orvana_flag: null,
});

describe("onboarding against a core stand-in", { skip: missing ?? false, timeout: 120_000 }, () => {
  const suite = browserSuite();

  async function open(record, platform) {
    const page = await openFakeCorePage(suite.browser.context, `${suite.server.url}/`, replies(record), { platform });
    await page.evaluate(() => document.fonts.ready);
    return page;
  }
  const calls = (page, cmd) => fakeCoreOf(() => page).calls(cmd);
  const reply = (page, cmd, value) => fakeCoreOf(() => page).reply(cmd, value);
  const emit = (page, event, payload) => fakeCoreOf(() => page).emit(event, payload);
  const shot = (page, name) => page.screenshot({ path: join(screenshotDir, `onboarding-${name}.png`) });

  // Stand-in: the test host has no macOS permission plugin and types no dictation into the pad.
  it("walks a first start from the data notice to the main layout", async () => {
    const page = await open(settings(), "macos");
    await page.waitForSelector('[data-wizard-step="consent"]');
    assert.equal(await page.$$eval("[data-item]", (items) => items.length), 5);
    assert.equal(await page.getAttribute("html", "data-onboarding-active"), "");
    await shot(page, "consent");

    // The core stores the answer; the page reads the settings again.
    await reply(page, "get_app_settings", settings({ privacy_consent_version: 2 }));
    await page.click("text=Accept and continue");
    await page.waitForSelector('[data-permission="accessibility"][data-state="needed"]');
    assert.deepEqual(await calls(page, "accept_privacy_notice"), [{ localOnly: false }]);
    assert.equal(await page.getAttribute('[data-permission="microphone"]', "data-state"), "granted");
    await shot(page, "permissions");

    await page.click('[data-permission="accessibility"] button');
    await page.waitForSelector("text=Waiting...");
    // "All set!" stays 300 ms: a watcher notes it while the next screen is awaited.
    await page.evaluate(() => {
      window.__allSetShown = false;
      const watch = new MutationObserver(() => {
        if (document.body.textContent.includes("All set!")) window.__allSetShown = true;
      });
      watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await reply(page, "plugin:macos-permissions|check_accessibility_permission", true);
    await page.waitForSelector('[data-onboarding-screen="model"]');
    assert.equal(await page.evaluate(() => window.__allSetShown), true);
    assert.equal((await calls(page, "initialize_input_system")).length, 1);
    assert.deepEqual(
      await page.$$eval('section[aria-label="Available to Download"] [data-model]', (cards) => cards.map((c) => c.dataset.model)),
      ["moonshine-base", "small"],
    );
    await shot(page, "model");

    await page.click('[data-model="parakeet-tdt-0.6b-v3"]');
    await page.waitForSelector('[data-wizard-step="try"]');
    assert.deepEqual(await calls(page, "set_active_model"), [{ modelId: "parakeet-tdt-0.6b-v3" }]);
    assert.deepEqual(
      await page.$$eval("[data-dot]", (dots) => dots.map((d) => d.dataset.position)),
      ["passed", "passed", "current", "ahead"],
    );

    // The talk button leaves the focus in the text area, where the core types the result.
    await page.click("textarea");
    await page.click('button[aria-label="Click to talk"]');
    await page.waitForSelector('[data-pad-state="listening"]');
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), "TEXTAREA");
    await page.keyboard.type("Hello from the pad");
    await emit(page, "usage-updated");
    await page.waitForSelector("[data-try-success]");
    assert.equal(await page.$("text=Skip"), null);
    await page.waitForSelector("button:has-text('Copy')");
    await shot(page, "try");

    await page.click("text=Next");
    await page.waitForSelector('[data-wizard-step="finish"]');
    await page.waitForSelector("text=Start with your computer");
    await page.waitForSelector("text=Closing the window keeps Quorvel running in the menu bar");
    await shot(page, "finish");
    await page.click("text=Start using Quorvel");
    await page.waitForSelector("nav");
    assert.deepEqual(await calls(page, "set_orvana_flag"), [{ name: "onboarding_completed", value: true }]);
    assert.equal(await page.getAttribute("html", "data-onboarding-active"), null);
    await page.close();
  });
});

const coreMissing = missing ?? missingCore();
if (coreMissing && process.env.CI === "true") throw new Error(coreMissing);

const TOKEN = "tok-onboarding-91b2";
const SIGN_IN_PAGE = "https://quorvel.app/activate/?code=QRVL-7342";
const REPORT = {
  email: "ada@example.org",
  plan: "free",
  trial: { status: "granted", granted_ms: 3_600_000, used_ms: 0, remaining_ms: 3_600_000, release_at: null },
  pro: null,
  hosted: { available: true, reason: null },
  devices: { max: 3, used: 1, list: [{ id: "d1", name: "Studio", current: true }] },
  limits: { max_dictation_seconds: 600 },
  payments_enabled: false,
};

describe("onboarding against the core", { skip: coreMissing ?? false, timeout: 60_000 }, () => {
  let cloud, core, browser, page;
  before(async () => {
    cloud = await startCloudService({ userCode: "QRVL-7342", page: SIGN_IN_PAGE, token: TOKEN, report: REPORT });
    core = await startCore({ env: { QUORVEL_API_BASE: cloud.origin } });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openPage(browser.context, core, { window: "main", path: "/" });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
    await cloud?.close();
  });

  // The test core manages no input system or shortcut services, whose commands the try step
  // sends, so the walk stops once the try step shows.
  it("starts a fresh data folder on the data notice, stores the answer and goes on to the sign-in step", async () => {
    await page.waitForSelector('[data-wizard-step="consent"]');
    assert.equal((await page.evaluate(() => window.__QUORVEL_IPC__.invoke("get_app_settings"))).privacy_consent_version, 0);

    // A folder where the store writes its temporary file: the settings file cannot take the
    // answer, and the notice stays with the reason.
    const blocker = `${core.settingsPath}.tmp-${core.pid}`;
    mkdirSync(blocker);
    await page.click("text=Accept and continue");
    await page.waitForSelector('[role="alert"]:has-text("the settings file could not be written")');
    assert.equal(await page.$('[data-wizard-step="consent"]') !== null, true);
    assert.equal((await page.evaluate(() => window.__QUORVEL_IPC__.invoke("get_app_settings"))).privacy_consent_version, 0);
    await page.screenshot({ path: join(screenshotDir, "onboarding-consent-not-stored.png") });
    rmdirSync(blocker);

    await page.click("text=Accept and continue");
    // The core's default provider is the cloud service, with nobody signed in.
    await page.waitForSelector('[data-wizard-step="account"]');
    const stored = await page.evaluate(() => window.__QUORVEL_IPC__.invoke("get_app_settings"));
    assert.equal(stored.onboarding_completed, false);
    assert.equal(stored.privacy_consent_version, 2);
    assert.equal(stored.speech_provider, "quorvel_cloud");
    assert.deepEqual(
      await page.$$eval("[data-dot]", (dots) => dots.map((d) => d.dataset.position)),
      ["passed", "current", "ahead", "ahead"],
    );
    await page.waitForSelector("text=Get 60 free minutes");
  });

  it("shows the sign-in code and goes on to the try step once the service approves", async () => {
    await page.click("text=Sign in / sign up");
    await page.waitForSelector("text=QRVL-7342");
    await page.screenshot({ path: join(screenshotDir, "onboarding-account.png") });
    assert.equal(cloud.requests.filter((r) => r.url === "/v1/device/start").length, 1);
    cloud.approve();
    await page.waitForSelector('[data-wizard-step="try"]', { timeout: 15_000 });
    await page.waitForSelector("text=Signed in to Quorvel");
    assert.equal((await page.evaluate(() => window.__QUORVEL_IPC__.invoke("account_status"))).email, "ada@example.org");
  });
});
