// The account against the core (quorvel_ipc_host) and a cloud service stand-in on this machine:
// sign-in from the header's account button through the approval, the Account page's status,
// sign-out, the About page's documents, and the Home page's cloud card with the account's
// minutes. What the core opens (the verification page, the documents) is written to a file by
// the host instead of opening. Screenshots: account-core-<state>.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { startCloudService } from "./cloudService.mjs";
import { missingCore, startCore, waitFor } from "./core.mjs";
import { invokeOn, openMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const TOKEN = "tok-e2e-7f3a";
const PAGE = "https://quorvel.app/activate/?code=QRVL-2718";
const REPORT = {
  email: "ada@example.org",
  plan: "free",
  trial: { status: "granted", granted_ms: 3_600_000, used_ms: 900_000, remaining_ms: 2_700_000, release_at: null },
  pro: null,
  hosted: { available: true, reason: null },
  devices: { max: 3, used: 1, list: [{ id: "d1", name: "Studio", current: true }] },
  limits: { max_dictation_seconds: 600 },
  payments_enabled: false,
};

describe("the account against the core", { skip: missing ?? false, timeout: 180_000 }, () => {
  let cloud, core, browser, page, folder, openedFile;
  before(async () => {
    cloud = await startCloudService({ userCode: "QRVL-2718", page: PAGE, token: TOKEN, report: REPORT });
    folder = mkdtempSync(join(tmpdir(), "quorvel-opened-"));
    openedFile = join(folder, "opened.txt");
    core = await startCore({ args: ["--opened", openedFile], env: { QUORVEL_API_BASE: cloud.origin } });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, {
      viewport: { width: 1100, height: 860 },
      settle: (invoke) => invoke("set_speech_provider", { provider: "quorvel_cloud" }),
    });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
    await cloud?.close();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  const invoke = (cmd, args) => invokeOn(page, cmd, args);
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `account-core-${name}.png`), fullPage: true });
  const opened = () => (existsSync(openedFile) ? readFileSync(openedFile, "utf8").split("\n").filter(Boolean) : []);
  const accountButton = () => page.locator('header button[title="Account & plan"]');
  // The Home page's cloud card and its big figure.
  const cloudCard = () => page.locator("section", { has: page.getByRole("heading", { name: "Cloud minutes" }) });
  const cloudFigure = () => cloudCard().locator("span.font-mono").textContent();

  it("signed out: the header offers the sign-in and the Home card the minutes a sign-in brings", async () => {
    await accountButton().getByText("Sign in", { exact: true }).waitFor();
    assert.equal(await page.getByTestId("account-pending").count(), 0);
    assert.equal(await invoke("account_status"), null);
    assert.equal(cloud.requests.filter((r) => r.url === "/v1/me").length, 0);
    await cloudCard().getByText("Sign in to get 60 free minutes").waitFor();
    assert.equal(await cloudFigure(), "60");
  });

  it("signs in from the header's button through the approval in the browser", async () => {
    await accountButton().click();
    await page.getByRole("button", { name: "Sign in / sign up" }).click();
    await page.locator("[data-user-code]").waitFor();
    assert.equal(await page.textContent("[data-user-code]"), "QRVL-2718");
    assert.deepEqual(opened(), [PAGE]);
    const start = cloud.requests.find((r) => r.url === "/v1/device/start");
    const sent = JSON.parse(start.body);
    assert.deepEqual(Object.keys(sent), ["install_id", "device_name", "app_version"]);
    assert.match(sent.install_id, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    assert.equal(start.authorization, null);
    await shot("waiting");

    cloud.approve();
    await page.getByText("ada@example.org").waitFor({ timeout: 30_000 });
    await page.locator("[data-sonner-toast]", { hasText: "Signed in to Quorvel" }).waitFor();
    assert.equal(await page.getByText("45 min left").count(), 1);
    assert.deepEqual(await page.locator("[data-device]").allTextContents(), ["StudioThis computer"]);
    await accountButton().getByText("45 min").waitFor();
    assert.equal(await accountButton().getByText("free minutes left").count(), 1);
    const me = cloud.requests.filter((r) => r.url === "/v1/me");
    assert.ok(me.length >= 1);
    assert.ok(me.every((r) => r.authorization === `Bearer ${TOKEN}`));
    const status = await invoke("get_orvana_status");
    assert.equal(status.signed_in, true);
    await shot("signed-in");
  });

  it("the Home page's cloud card shows the account's minutes", async () => {
    await page.click('nav button:has-text("Home")');
    await cloudCard().getByText("60 free minutes, one time").waitFor();
    assert.equal(await cloudFigure(), "45");
    assert.equal(await cloudCard().locator("[data-minutes-bar]").getAttribute("style"), "width: 75%;");
    await shot("home");
  });

  it("signs out: the device is revoked with its token and the page offers the sign-in again", async () => {
    await accountButton().click();
    await page.getByRole("button", { name: "Sign out" }).click();
    await page.getByRole("button", { name: "Sign in / sign up" }).waitFor();
    await accountButton().getByText("Sign in", { exact: true }).waitFor();
    const revokes = cloud.requests.filter((r) => r.url === "/v1/devices/revoke");
    assert.equal(revokes.length, 1);
    assert.equal(revokes[0].authorization, `Bearer ${TOKEN}`);
    assert.equal(await invoke("account_status"), null);
    assert.equal((await invoke("get_orvana_status")).signed_in, false);
  });

  it("About opens the shipped documents of the app language", async () => {
    await page.click('nav button:has-text("Settings")');
    await page.getByRole("button", { name: "About", exact: true }).click();
    await page.getByText("Documents", { exact: true }).waitFor();
    const before = opened().length;
    for (const title of ["Privacy notice", "Terms of Service", "Open-source licenses"]) {
      const row = page.locator("span", { hasText: new RegExp(`^${title}$`) }).locator("xpath=ancestor::div[contains(concat(' ', @class, ' '), ' gap-3 ')][1]");
      await row.getByRole("button", { name: "Open" }).click();
    }
    const documents = await waitFor(() => (opened().length >= before + 3 ? opened().slice(before) : null));
    assert.deepEqual(
      documents.map((path) => path.split("/").slice(-2).join("/")),
      ["legal/PRIVACY_en.txt", "legal/TERMS_en.txt", "legal/THIRD_PARTY_NOTICES.txt"],
    );
    for (const path of documents) assert.ok(readFileSync(path, "utf8").includes("Quorvel"), path);
    assert.equal(await page.locator("[data-sonner-toast]", { hasText: "Could not open the document" }).count(), 0);
    await shot("about");
  });
});
