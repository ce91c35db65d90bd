// The Speech & cleanup, Privacy and Developer tabs of the built application against the core
// (quorvel_ipc_host): keys go to its keychain, the provider test reaches a Soniox stand-in that
// refuses the key, the try-it box reaches a clean-up provider on this machine, and every choice
// lands in the settings store. Screenshots: tabs-<tab>.png.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { join } from "node:path";
import { launchBrowser, missingPrerequisite, screenshotDir } from "./browser.mjs";
import { missingCore, startCore } from "./core.mjs";
import { invokeOn, openMainWindow } from "./mainWindow.mjs";

const missing = missingPrerequisite() ?? missingCore();
if (missing && process.env.CI === "true") throw new Error(missing);

const SONIOX_KEY = "sk-soniox-0123456789abcdef";

// One loopback server for both providers: a Soniox socket whose handshake is refused with the
// key echoed in the body, and an OpenAI-compatible chat endpoint that answers every request.
async function startProviders() {
  const chats = [];
  const server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      if (request.method === "POST" && request.url === "/v1/chat/completions") {
        chats.push({ authorization: request.headers.authorization ?? null, body: JSON.parse(body) });
        response.writeHead(200, { "Content-Type": "application/json" });
        response.end(JSON.stringify({ choices: [{ message: { content: "Hello there." }, finish_reason: "stop" }] }));
        return;
      }
      response.writeHead(404).end();
    });
  });
  server.on("upgrade", (request, socket) => {
    const body = `{"error":"invalid key ${SONIOX_KEY}"}`;
    socket.end(`HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    port,
    chats,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

describe("Speech & cleanup, Privacy and Developer tabs against the core", { skip: missing ?? false, timeout: 180_000 }, () => {
  let providers, core, browser, page;
  before(async () => {
    providers = await startProviders();
    core = await startCore({ args: ["--soniox-url", `ws://127.0.0.1:${providers.port}/transcribe-websocket`] });
    browser = await launchBrowser({ colorScheme: "light" });
    page = await openMainWindow(browser.context, core, { viewport: { width: 1100, height: 900 } });
  });
  after(async () => {
    await browser?.close();
    await core?.close();
    await providers?.close();
  });

  const invoke = (cmd, args) => invokeOn(page, cmd, args);
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `tabs-${name}.png`), fullPage: true });
  const openTab = async (name) => {
    await page.click('nav button:has-text("Settings")');
    await page.getByRole("button", { name, exact: true }).click();
  };
  // The settings row titled `title`, and the controls in it.
  const row = (title) =>
    page.locator("span", { hasText: new RegExp(`^${title}$`) }).locator("xpath=ancestor::div[contains(concat(' ', @class, ' '), ' gap-3 ')][1]");
  const dropdown = (title) => row(title).locator('button[aria-haspopup="listbox"]');
  const choose = async (title, option) => {
    await dropdown(title).click();
    await page.getByRole("option", { name: option, exact: true }).click();
  };

  it("Speech & cleanup: Soniox with a key, the refused key reported without it, then a clean-up on this machine", async () => {
    await openTab("Speech & cleanup");
    await page.getByText("Engine", { exact: true }).waitFor();
    await dropdown("Engine").click();
    assert.deepEqual(await page.getByRole("option").allTextContents(), [
      "Quorvel Cloud (sign in, no keys)",
      "Soniox (cloud, real-time streaming)",
      "Groq Whisper (cloud, after release)",
      "Local model (offline)",
    ]);
    await page.getByRole("option", { name: "Soniox (cloud, real-time streaming)" }).click();
    await core.storedSettings((s) => s.speech_provider === "soniox");

    const key = page.getByPlaceholder("Paste API key").first();
    await key.fill(`  ${SONIOX_KEY}  `);
    await key.press("Enter");
    await page.getByText("API key saved").waitFor();
    await page.getByText("Key stored").first().waitFor();
    assert.equal(await key.inputValue(), "");
    const status = await invoke("get_orvana_status");
    assert.equal(status.speech_provider, "soniox");
    assert.equal(status.speech_key_set, true);

    await page.getByRole("button", { name: "Test", exact: true }).click();
    await page.getByText("Speech provider test failed").waitFor();
    const toast = await page.locator("li", { hasText: "Speech provider test failed" }).textContent();
    assert.match(toast, /401/);
    assert.ok(!toast.includes(SONIOX_KEY), toast);

    await choose("Cleanup provider", "Custom (OpenAI-compatible)");
    await core.storedSettings((s) => s.llm_provider_id === "custom");
    const baseUrl = row("Base URL").locator("input");
    await baseUrl.fill(`http://127.0.0.1:${providers.port}/v1`);
    await baseUrl.blur();
    await core.storedSettings((s) => s.llm_custom_base_url === `http://127.0.0.1:${providers.port}/v1`);
    const model = page.getByPlaceholder("model id");
    await model.fill("tiny-cleaner");
    await model.blur();
    await page.waitForFunction(() =>
      window.__QUORVEL_IPC__.invoke("get_orvana_status").then((s) => s.llm_model === "tiny-cleaner"),
    );

    await page.getByPlaceholder(/Type or paste/).fill("um so hello there");
    await page.getByRole("button", { name: "Try it" }).click();
    const output = page.locator("output");
    await output.waitFor();
    assert.match(await output.textContent(), /^Hello there\.\n\n\(\d+ ms\)$/);
    assert.equal(providers.chats.length, 1);
    assert.equal(providers.chats[0].authorization, null);
    assert.equal(providers.chats[0].body.model, "tiny-cleaner");
    assert.ok(JSON.stringify(providers.chats[0].body.messages).includes("um so hello there"));
    await shot("speech-cleanup");
  });

  it("Privacy: the data flows of the stored choices, and history switched on keeps three months", async () => {
    await invoke("update_history_limit", { limit: 3 });
    await invoke("update_recording_retention_period", { period: "preserve_limit" });
    await openTab("Privacy");
    await page.getByText("Where your data goes with the current settings:").waitFor();
    assert.deepEqual(await page.locator("main li, [data-settings-tab] li").allTextContents(), [
      "Speech: streamed to Soniox (outside China) while you speak",
      "Text cleanup: recognized text is sent to the address you configured",
      "Quorvel collects and uploads no usage data",
    ]);
    const history = row("Keep history").getByRole("switch");
    assert.equal(await history.getAttribute("aria-checked"), "false");
    await history.click();
    const stored = await core.storedSettings((s) => s.history_enabled === true);
    assert.equal(stored.recording_retention_period, "months3");
    await page.getByText("Keep audio in history").waitFor();
    await shot("privacy");
  });

  it("Developer: the performance log names the data folder's metrics file", async () => {
    await invoke("change_debug_mode_setting", { enabled: true });
    await page.reload();
    await page.waitForSelector("nav");
    await openTab("Developer");
    const path = join(core.dataDir, "metrics", "sessions.jsonl");
    await row("Write performance log").getByRole("button", { name: "More information" }).click();
    await page.getByText(`Saves timings only (no text) to ${path}. Nothing is uploaded.`).waitFor();
    const perf = row("Write performance log").getByRole("switch");
    const before = (await invoke("get_app_settings")).perf_logging_enabled;
    await perf.click();
    await core.storedSettings((s) => s.perf_logging_enabled === !before);
    await shot("developer");
  });
});
