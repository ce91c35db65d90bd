// The Account page in Chromium against the core (quorvel_ipc_host) and a scripted cloud service on
// this machine: a device-code sign-in the service lets expire, one approved after the page's
// Cancel, a Pro plan and minutes as the service reports them, the plan buttons and the sign-out.
// What the core opens is written to a file by the host instead of opening (account-core.e2e.mjs
// walks the free plan from the header). Screenshots: account-<state>.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { startCloudService } from "./cloudService.mjs";
import { missingCore, recordInvokes, startCore, waitFor } from "./core.mjs";
import { invokeOn, openMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const TOKEN = "tok-account-5c1e";
const PAGE = "https://quorvel.app/device?code=WDJB-MJHT";
const REPORT = {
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
  limits: { max_dictation_seconds: 3600 },
  payments_enabled: true,
};

describe("account page against the core", { skip: missing ?? false, timeout: 120_000 }, () => {
  let cloud, core, browser, page, sent, folder, openedFile;
  before(async () => {
    cloud = await startCloudService({ userCode: "WDJB-MJHT", page: PAGE, token: TOKEN, report: REPORT });
    folder = mkdtempSync(join(tmpdir(), "quorvel-opened-"));
    openedFile = join(folder, "opened.txt");
    core = await startCore({ args: ["--opened", openedFile], env: { QUORVEL_API_BASE: cloud.origin } });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, {
      viewport: { width: 980, height: 760 },
      settle: (invoke) => invoke("set_speech_provider", { provider: "quorvel_cloud" }),
    });
    sent = recordInvokes(page);
    await page.click('button[title="Account & plan"]');
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
  });
  after(async () => {
    await browser?.close();
    await core?.close();
    await cloud?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const shot = (name) => page.screenshot({ path: join(screenshotDir, `account-${name}.png`) });
  const toast = (text) => page.locator("[data-sonner-toast]", { hasText: text });
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : []);

  it("shows the code while the browser approves, and tells a failed sign-in with its reason", async () => {
    await shot("signed-out");
    await page.getByRole("button", { name: "Sign in / sign up" }).click();
    await page.locator("[data-user-code]").waitFor();
    assert.equal(await page.textContent("[data-user-code]"), "WDJB-MJHT");
    const font = await page.$eval("[data-user-code]", (el) => getComputedStyle(el).fontFamily);
    assert.match(font, /Space Mono/);
    assert.deepEqual(opened(), [PAGE]);
    await page.getByRole("button", { name: "Open the page again" }).click();
    assert.deepEqual(await waitFor(() => (sent.calls("plugin:opener|open_url").length ? sent.calls("plugin:opener|open_url") : null)), [
      { url: PAGE },
    ]);
    await shot("waiting");

    cloud.poll = { status: "expired" };
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor({ timeout: 15_000 });
    await toast("Sign-in didn't finish").waitFor();
    assert.equal(await toast("Sign-in didn't finish").textContent(), "Sign-in didn't finishthe code expired — start signing in again");
  });

  it("greets a sign-in finished after Cancel and shows the account as the service reports it", async () => {
    cloud.poll = { status: "pending" };
    await page.getByRole("button", { name: "Sign in / sign up" }).click();
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    cloud.approve();
    await page.getByText("ada@example.org").waitFor({ timeout: 15_000 });
    await toast("Signed in to Quorvel").waitFor();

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
    const me = cloud.requests.filter((r) => r.url === "/v1/me");
    assert.ok(me.length >= 1 && me.every((r) => r.authorization === `Bearer ${TOKEN}`));
    await shot("signed-in");
  });

  it("opens the service's pages for the trial and the subscription", async () => {
    const before = opened().length;
    await page.getByRole("button", { name: "Get 15 free cloud minutes" }).click();
    await page.getByRole("button", { name: "Manage subscription" }).click();
    const pages = await waitFor(() => (opened().length >= before + 2 ? opened().slice(before) : null));
    assert.deepEqual(pages, ["https://quorvel.app/activate/?claim=1", "https://quorvel.app/activate/"]);
    assert.deepEqual(sent.calls("account_open_page"), [{ page: "claim" }, { page: "account" }]);
    assert.equal(await page.getByRole("button", { name: "About Pro" }).count(), 0);
  });

  it("signs out: the device is revoked with its token and the page offers the sign-in again", async () => {
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    const revokes = cloud.requests.filter((r) => r.url === "/v1/devices/revoke");
    assert.equal(revokes.length, 1);
    assert.equal(revokes[0].authorization, `Bearer ${TOKEN}`);
    assert.equal(await invokeOn(page, "account_status"), null);
  });
});
