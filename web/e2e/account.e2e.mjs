// The Account page in Chromium on an in-page core stand-in (account-core.e2e.mjs drives the real
// core): the device-code sign-in with its toasts, a Pro plan and minutes as the service reports
// them, and the plan buttons. Screenshots: account-<state>.png.
import { before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { browserSuite, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { fakeCoreOf, mainWindowReplies, openFakeCorePage } from "./fakeCore.mjs";

const missing = missingPrerequisite();
if (missing && process.env.CI === "true") throw new Error(missing);

const settings = {
  onboarding_completed: true,
  privacy_consent_version: 1,
  debug_mode: false,
  theme: "light",
  app_language: "en",
  speech_provider: "quorvel_cloud",
  update_checks_enabled: false,
};
const signedIn = {
  email: "ada@example.org",
  plan: "pro",
  trial: { status: "not_claimed", granted_ms: 900_000, used_ms: 0, remaining_ms: 900_000, release_at: null },
  pro: {
    interval: "month",
    status: "active",
    cancel_at_period_end: true,
    period_start: Date.UTC(2026, 11, 1),
    resets_at: Date.UTC(2027, 0, 1, 12),
    granted_ms: 18_000_000,
    used_ms: 16_500_000,
    remaining_ms: 1_500_000,
  },
  hosted: { available: false, reason: "pro_quota_exhausted" },
  devices: {
    used: 2,
    max: 3,
    list: [
      { id: "a", name: "Studio iMac", current: false },
      { id: "b", name: null, current: true },
    ],
  },
  limits: {},
  payments_enabled: true,
};
const replies = mainWindowReplies(settings, {
  account_sign_in: { user_code: "WDJB-MJHT", verification_url: "https://quorvel.app/device?code=WDJB-MJHT" },
  account_open_page: null,
  account_sign_out: null,
  "plugin:opener|open_url": null,
});

describe("account page", { skip: missing ?? false, timeout: 90_000 }, () => {
  const suite = browserSuite();
  let page;
  before(async () => {
    page = await openFakeCorePage(suite.browser.context, `${suite.server.url}/`, replies, {
      viewport: { width: 980, height: 760 },
    });
    await page.click('button[title="Account & plan"]');
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    await page.evaluate(() => document.fonts.ready);
  });

  const { emit, calls, reply } = fakeCoreOf(() => page);
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `account-${name}.png`) });
  const toastText = () => page.locator("[data-sonner-toast]").last().textContent();

  it("shows the code while the browser approves, and tells a failed sign-in with its reason", async () => {
    await shot("signed-out");
    await page.getByRole("button", { name: "Sign in / sign up" }).click();
    await page.locator("[data-user-code]").waitFor();
    assert.equal(await page.textContent("[data-user-code]"), "WDJB-MJHT");
    const font = await page.$eval("[data-user-code]", (el) => getComputedStyle(el).fontFamily);
    assert.match(font, /Space Mono/);
    await page.getByRole("button", { name: "Open the page again" }).click();
    assert.deepEqual(await calls("plugin:opener|open_url"), [{ url: "https://quorvel.app/device?code=WDJB-MJHT" }]);
    await shot("waiting");

    await emit("account-changed", "expired");
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    await page.locator("[data-sonner-toast]").waitFor();
    assert.equal(await toastText(), "Sign-in didn't finishthe code expired — start signing in again");
  });

  it("greets a sign-in finished after Cancel and shows the account as the service reports it", async () => {
    await page.getByRole("button", { name: "Sign in / sign up" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    await reply("account_status", signedIn);
    await emit("account-changed", "signed_in");
    await page.getByText("ada@example.org").waitFor();
    await page.locator("[data-sonner-toast]", { hasText: "Signed in to Quorvel" }).waitFor();

    assert.equal(await page.getByText("Pro · 300 minutes a month").count(), 1);
    assert.equal(await page.getByText("25 min left").count(), 1);
    const bar = await page.$eval("[data-usage-bar] [data-fill]", (el) => ({
      colour: getComputedStyle(el).backgroundColor,
      share: el.getBoundingClientRect().width / el.parentElement.getBoundingClientRect().width,
    }));
    assert.equal(bar.colour, "rgb(220, 38, 38)");
    assert.ok(Math.abs(bar.share - 0.9167) < 0.01, String(bar.share));
    assert.equal(
      await page.getByText(/^Resets on Jan 1, 2027/).textContent(),
      "Resets on Jan 1, 2027; unused minutes don't carry over · cancels at the end of this period",
    );
    assert.equal(await page.$eval("[data-almost-used]", (el) => getComputedStyle(el).color), "rgb(217, 119, 6)");
    assert.equal(await page.textContent("[data-hosted-line]"), "this month's cloud minutes are used up");
    assert.deepEqual(await page.locator("[data-device]").allTextContents(), ["Studio iMac", "Unnamed computerThis computer"]);
    assert.equal(await page.getByText("2 of 3").count(), 1);
    await shot("signed-in");
  });

  it("opens the service's pages for the trial and the subscription", async () => {
    await page.getByRole("button", { name: "Get 15 free cloud minutes" }).click();
    await page.getByRole("button", { name: "Manage subscription" }).click();
    assert.deepEqual(await calls("account_open_page"), [{ page: "claim" }, { page: "account" }]);
    assert.equal(await page.getByRole("button", { name: "About Pro" }).count(), 0);
  });

  it("signs out and reads the status again", async () => {
    await reply("account_status", null);
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    assert.equal((await calls("account_sign_out")).length, 1);
  });
});
