// A first start walked through the built pages as a person would, against the core on the data
// folder of a fresh home: the onboarding with the data notice accepted and sign-in put off,
// Settings → Speech & cleanup → the local model, then the Models page, where the model already in
// the models folder is chosen. What it leaves is the settings store the desktop binary starts on.
//
//   node e2e/walks/first-start.mjs --data-dir HOME_DATA --worker QUORVEL --model MODEL_ID [--shots DIR]
//
// It prints "walked" and ends with 0 once every step is done; otherwise it names the failed step
// and ends with 1. QUORVEL_IPC_HOST and QUORVEL_WEB_DIST name the core and the pages as for the
// browser tests.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { parseArgs } from "node:util";
import { launchBrowser, missingPrerequisite } from "../browser.mjs";
import { missingCore, openPage, startCore } from "../core.mjs";

const { values } = parseArgs({
  options: {
    "data-dir": { type: "string" },
    worker: { type: "string" },
    model: { type: "string" },
    shots: { type: "string" },
  },
});
if (!values["data-dir"] || !values.worker || !values.model) {
  console.error("usage: first-start.mjs --data-dir HOME_DATA --worker QUORVEL --model MODEL_ID [--shots DIR]");
  process.exit(2);
}
const missing = missingPrerequisite() ?? missingCore();
if (missing) {
  console.error(missing);
  process.exit(1);
}

let step = "starting the core";
const core = await startCore({ dataDir: values["data-dir"], args: ["--worker", values.worker] });
const browser = await launchBrowser({ colorScheme: "light" });
try {
  const page = await openPage(browser.context, core, { window: "main", path: "/" });
  await page.setViewportSize({ width: 1100, height: 900 });
  const shot = async (name) => {
    if (!values.shots) return;
    mkdirSync(values.shots, { recursive: true });
    await page.screenshot({ path: join(values.shots, `first-start-${name}.png`), fullPage: true });
  };
  const wizard = async (name) => {
    step = `the onboarding's ${name} step`;
    await page.waitForSelector(`[data-wizard-step="${name}"]`);
    await shot(name);
  };

  await wizard("consent");
  await page.click("text=Accept and continue");
  await wizard("account");
  await page.click('button:has-text("Later")');
  await wizard("try");
  await page.click('button:has-text("Skip")');
  await wizard("finish");
  await page.click('button:has-text("Start using Quorvel")');

  step = "Settings → Speech & cleanup";
  await page.click('nav button:has-text("Settings")');
  await page.getByRole("button", { name: "Speech & cleanup", exact: true }).click();
  await page.getByRole("button", { name: "Quorvel Cloud (sign in, no keys)" }).click();
  step = "choosing the local model";
  await page.getByRole("option", { name: "Local model (offline)" }).click();
  await core.storedSettings((s) => s.speech_provider === "local");
  await shot("speech-local");

  step = "the Models page";
  await page.getByRole("button", { name: "Manage models" }).click();
  const card = page.locator(`[data-models-page] [data-model="${values.model}"]`);
  await card.waitFor();
  await card.click();
  step = "selecting the model in the models folder";
  await page.waitForSelector(`[data-models-page] [data-model="${values.model}"][data-status="active"]`);
  await core.storedSettings((s) => s.selected_model === values.model && s.onboarding_completed === true);
  await shot("models");
  console.log("walked");
} catch (error) {
  console.error(`the first start stopped at ${step}: ${error.message}`);
  process.exitCode = 1;
} finally {
  await browser.close();
  await core.close();
}
