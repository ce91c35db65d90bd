import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, OrvanaStatus } from "../bindings";
import type { FakeShell } from "../testing/fakeShell";
import { draw, loadSettingsPage, orvanaStatus, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { SpeechCleanupTab } from "./SpeechCleanupTab";

let shell: FakeShell;
let status: OrvanaStatus;
let toasts: { success: ReturnType<typeof vi.spyOn>; error: ReturnType<typeof vi.spyOn> };
const opened: string[] = [];

beforeEach(() => {
  toasts = {
    success: vi.spyOn(toast, "success").mockImplementation(() => {}),
    error: vi.spyOn(toast, "error").mockImplementation(() => {}),
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
  opened.length = 0;
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function tab(settings: AppSettings, extra: Partial<OrvanaStatus> = {}) {
  status = orvanaStatus({ speech_provider: settings.speech_provider ?? "quorvel_cloud", ...extra });
  shell = await loadSettingsPage(settings);
  shell.on("get_orvana_status", () => structuredClone(status));
  draw(<SpeechCleanupTab onOpenAccount={() => opened.push("account")} onOpenModels={() => opened.push("models")} />);
  await settle();
}

const rowTitles = () => [...document.querySelectorAll("section .text-sm.font-medium > span:first-child")].map((n) => n.textContent);
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const speech = () => within(document.querySelectorAll("section")[0] as HTMLElement);
const keyField = () => speech().getByPlaceholderText("Paste API key") as HTMLInputElement;

describe("speech recognition", () => {
  it.each([
    ["quorvel_cloud", ["Engine", "Account", "Chinese Script"], "Streaming recognition provided by Quorvel"],
    ["soniox", ["Engine", "Soniox API key", "Chinese Script"], "Your voice is streamed to Soniox"],
    ["groq_whisper", ["Engine", "Groq API key", "Chinese Script"], "The recording is uploaded to Groq"],
    ["local", ["Engine", "Local models", "Voice Activity Detection", "Unload Model", "Chinese Script"], "Audio never leaves this computer"],
  ] as const)("%s shows its rows and description", async (provider, rows, description) => {
    await tab({ speech_provider: provider });
    expect(rowTitles().slice(0, rows.length)).toEqual(rows);
    expect(screen.getByText(new RegExp(description))).toBeTruthy();
  });

  it("shows nothing until the status has been read", async () => {
    shell = await loadSettingsPage({});
    shell.defer("get_orvana_status");
    const { container } = draw(<SpeechCleanupTab onOpenAccount={() => {}} onOpenModels={() => {}} />);
    await settle();
    expect(container.textContent).toBe("");
  });

  it("the account row opens the account page, signed in or not", async () => {
    await tab({ speech_provider: "quorvel_cloud" }, { signed_in: true });
    expect(screen.getByText("View plan")).toBeTruthy();
    fireEvent.click(button("View plan"));
    cleanup();
    await tab({ speech_provider: "quorvel_cloud" });
    fireEvent.click(button("Sign in / sign up"));
    expect(opened).toEqual(["account", "account"]);
  });

  it("switching Soniox to Groq Whisper re-reads the status and changes the key row", async () => {
    await tab({ speech_provider: "soniox" }, { speech_key_set: true });
    expect(speech().getByText("Key stored")).toBeTruthy();
    shell.on("set_speech_provider", () => {
      status = { ...status, speech_provider: "groq_whisper", speech_key_set: false };
      return null;
    });
    const reads = shell.callsOf("get_orvana_status").length;
    fireEvent.click(button("Soniox (cloud, real-time streaming)"));
    fireEvent.click(screen.getByRole("option", { name: "Groq Whisper (cloud, after release)" }));
    await settle();
    expect(shell.callsOf("set_speech_provider")).toEqual([{ provider: "groq_whisper" }]);
    expect(shell.callsOf("get_orvana_status").length).toBeGreaterThan(reads);
    expect(screen.getByText("Groq API key")).toBeTruthy();
    expect(speech().getByText("No key")).toBeTruthy();
    shell.on("set_api_key", () => null);
    fireEvent.change(keyField(), { target: { value: "gsk" } });
    fireEvent.click(speech().getByRole("button", { name: "Save" }));
    await settle();
    expect(shell.callsOf("set_api_key")).toEqual([{ providerId: "groq", value: "gsk" }]);
  });

  it("Manage models opens the models page", async () => {
    await tab({ speech_provider: "local" });
    fireEvent.click(button("Manage models"));
    expect(opened).toEqual(["models"]);
  });
});

describe("keyring notice", () => {
  it("names why no key can be kept, above both groups, only while no keyring answers", async () => {
    await tab({ speech_provider: "soniox" }, { keychain_unavailable: "no D-Bus session bus" });
    const notice = screen.getByRole("alert");
    expect(notice.textContent).toContain("API keys can be neither saved nor read: no keyring answers on this desktop.");
    expect(notice.textContent).toContain("no D-Bus session bus. Start a Secret Service such as GNOME Keyring or KWallet");
    expect(notice.compareDocumentPosition(document.querySelectorAll("section")[0]!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    cleanup();
    await tab({ speech_provider: "soniox" });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("API key field", () => {
  it("saves the trimmed key, empties the field, says so and reads the status again", async () => {
    await tab({ speech_provider: "soniox" });
    shell.on("set_api_key", () => {
      status = { ...status, speech_key_set: true };
      return null;
    });
    expect((speech().getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(keyField(), { target: { value: "  abc  " } });
    fireEvent.click(speech().getByRole("button", { name: "Save" }));
    await settle();
    expect(shell.callsOf("set_api_key")).toEqual([{ providerId: "soniox", value: "abc" }]);
    expect(keyField().value).toBe("");
    expect(keyField().type).toBe("password");
    expect(toasts.success).toHaveBeenCalledWith("API key saved");
    expect(speech().getByText("Key stored")).toBeTruthy();
  });

  it("Enter saves, but not a blank field", async () => {
    await tab({ speech_provider: "soniox" });
    shell.on("set_api_key", () => null);
    fireEvent.change(keyField(), { target: { value: "   " } });
    fireEvent.keyDown(keyField(), { key: "Enter" });
    await settle();
    expect(shell.callsOf("set_api_key")).toEqual([]);
    fireEvent.change(keyField(), { target: { value: "k1" } });
    fireEvent.keyDown(keyField(), { key: "Enter" });
    await settle();
    expect(shell.callsOf("set_api_key")).toEqual([{ providerId: "soniox", value: "k1" }]);
  });

  it("Remove saves an empty key; the status word then reads No key", async () => {
    await tab({ speech_provider: "soniox" }, { speech_key_set: true });
    shell.on("set_api_key", () => {
      status = { ...status, speech_key_set: false };
      return null;
    });
    fireEvent.click(speech().getByRole("button", { name: "Remove" }));
    await settle();
    expect(shell.callsOf("set_api_key")).toEqual([{ providerId: "soniox", value: "" }]);
    expect(toasts.success).toHaveBeenCalledWith("API key removed");
    expect(speech().getByText("No key")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Remove" })).toBeNull();
  });

  it("a refused key is reported and stays in the field", async () => {
    await tab({ speech_provider: "soniox" });
    shell.on("set_api_key", () => Promise.reject("keyring locked"));
    fireEvent.change(keyField(), { target: { value: "abc" } });
    fireEvent.click(speech().getByRole("button", { name: "Save" }));
    await settle();
    expect(toasts.error).toHaveBeenCalledWith("Could not save the API key", { description: "keyring locked" });
    expect(keyField().value).toBe("abc");
  });
});

describe("speech provider test", () => {
  it("is disabled without a stored key", async () => {
    await tab({ speech_provider: "soniox" });
    expect(button("Test").disabled).toBe(true);
  });

  it.each([
    [{ ok: true, latency_ms: 123, detail: "" }, "success", ["Connection OK (123 ms)"]],
    [{ ok: false, latency_ms: 0, detail: "401 unauthorized" }, "error", ["Speech provider test failed", { description: "401 unauthorized" }]],
  ] as const)("%j shows a %s toast", async (result, kind, args) => {
    await tab({ speech_provider: "soniox" }, { speech_key_set: true });
    shell.on("test_speech_provider", () => result);
    fireEvent.click(button("Test"));
    await settle();
    expect(toasts[kind]).toHaveBeenCalledWith(...args);
    expect(button("Test").disabled).toBe(false);
  });
});

describe("text cleanup", () => {
  it("with the cloud provider shows only the toggle and the mode", async () => {
    await tab({ speech_provider: "quorvel_cloud" });
    expect(rowTitles().slice(3)).toEqual(["Clean up text with AI", "Mode"]);
    expect(screen.getByText(/AI cleanup is included with cloud dictation/)).toBeTruthy();
    expect(screen.queryByPlaceholderText(/Type or paste/)).toBeNull();
  });

  it("a keyed preset shows provider, key, model, the missing-key hint and a disabled try-it box", async () => {
    await tab({ speech_provider: "local", llm_provider_id: "groq" });
    expect(rowTitles().slice(5)).toEqual(["Clean up text with AI", "Mode", "Cleanup provider", "Provider API key", "Model"]);
    expect(screen.getByText("No cleanup provider (API key) set up: dictations are inserted as recognized.")).toBeTruthy();
    expect(screen.getByPlaceholderText("llama-3.1-8b-instant")).toBeTruthy();
    expect((screen.getByPlaceholderText(/Type or paste/) as HTMLTextAreaElement).disabled).toBe(true);
  });

  it("clean-up off disables mode, provider and try-it but leaves the address and model editable", async () => {
    await tab({ speech_provider: "soniox", cleanup_enabled: false, llm_provider_id: "custom" }, { llm_provider_id: "custom" });
    expect(button("Clear (default)").disabled).toBe(true);
    expect(button("Custom (OpenAI-compatible)").disabled).toBe(true);
    expect(button("Try it").disabled).toBe(true);
    expect((screen.getByDisplayValue("http://localhost:11434/v1") as HTMLInputElement).disabled).toBe(false);
    expect((screen.getByPlaceholderText("model id") as HTMLInputElement).disabled).toBe(false);
    expect(screen.queryByText(/No cleanup provider/)).toBeNull();
  });

  it("the custom preset has no key row or hint, and try-it works without a key", async () => {
    await tab({ speech_provider: "soniox", llm_provider_id: "custom", llm_custom_base_url: "http://127.0.0.1:8080/v1" }, { llm_provider_id: "custom" });
    expect(screen.queryByText("Provider API key")).toBeNull();
    expect(screen.queryByText(/No cleanup provider/)).toBeNull();
    expect(screen.getByDisplayValue("http://127.0.0.1:8080/v1")).toBeTruthy();
    const box = screen.getByPlaceholderText(/Type or paste/);
    fireEvent.change(box, { target: { value: "um so like hello" } });
    expect(button("Try it").disabled).toBe(false);
  });

  it.each([
    [{ text: "Hello.", latency_ms: 42, fallback: null, missing_code_tokens: [] }, "Hello.\n\n(42 ms)"],
    [{ text: "um hello", latency_ms: 9, fallback: "timeout", missing_code_tokens: [] }, "um hello\n\n(fell back to the transcript: timeout)"],
  ])("try-it shows the result %j", async (result, shown) => {
    await tab({ speech_provider: "soniox", cleanup_mode: "structured" }, { llm_key_set: true });
    const reply = shell.defer("preview_cleanup");
    fireEvent.change(screen.getByPlaceholderText(/Type or paste/), { target: { value: "um hello" } });
    fireEvent.click(button("Try it"));
    await settle();
    expect(button("Cleaning…").disabled).toBe(true);
    reply[0].resolve(result);
    await settle();
    expect(shell.callsOf("preview_cleanup")).toEqual([{ text: "um hello", mode: "structured" }]);
    expect(screen.getByRole("status").textContent).toBe(shown);
  });

  it("a failed try-it is reported", async () => {
    await tab({ speech_provider: "soniox" }, { llm_key_set: true });
    shell.on("preview_cleanup", () => Promise.reject("provider returned 500"));
    fireEvent.change(screen.getByPlaceholderText(/Type or paste/), { target: { value: "hi" } });
    fireEvent.click(button("Try it"));
    await settle();
    expect(toasts.error).toHaveBeenCalledWith("Cleanup failed", { description: "provider returned 500" });
  });

  it("the address and the model are sent when their field is left", async () => {
    await tab({ speech_provider: "soniox", llm_provider_id: "custom" }, { llm_provider_id: "custom", llm_model: "qwen3" });
    shell.on("set_llm_custom_base_url", () => null).on("set_llm_model", () => null);
    const url = screen.getByDisplayValue("http://localhost:11434/v1");
    fireEvent.change(url, { target: { value: "http://localhost:1234/v1" } });
    expect(shell.callsOf("set_llm_custom_base_url")).toEqual([]);
    fireEvent.blur(url);
    const model = screen.getByDisplayValue("qwen3");
    fireEvent.change(model, { target: { value: "" } });
    fireEvent.blur(model);
    await settle();
    expect(shell.callsOf("set_llm_custom_base_url")).toEqual([{ url: "http://localhost:1234/v1" }]);
    expect(shell.callsOf("set_llm_model")).toEqual([{ providerId: "custom", model: "" }]);
  });

  it("a refused provider choice goes back and the status is read again", async () => {
    await tab({ speech_provider: "soniox", llm_provider_id: "groq" });
    shell.on("set_llm_provider", () => Promise.reject("unknown provider"));
    fireEvent.click(button("Groq"));
    fireEvent.click(screen.getByRole("option", { name: "Custom (OpenAI-compatible)" }));
    await settle();
    expect(shell.callsOf("set_llm_provider")).toEqual([{ providerId: "custom" }]);
    expect(button("Groq")).toBeTruthy();
  });

  it("writes the toggle and the mode through their commands", async () => {
    await tab({ speech_provider: "quorvel_cloud" });
    shell.on("set_cleanup_enabled", () => null).on("set_cleanup_mode", () => null);
    fireEvent.click(button("Clear (default)"));
    fireEvent.click(screen.getByRole("option", { name: "Raw" }));
    fireEvent.click(screen.getAllByRole("switch")[0]);
    await settle();
    expect(shell.callsOf("set_cleanup_mode")).toEqual([{ mode: "raw" }]);
    expect(shell.callsOf("set_cleanup_enabled")).toEqual([{ enabled: false }]);
  });
});

describe("local model rows", () => {
  const unloadOptions = () => {
    fireEvent.click(button(/Never|After|Immediately|^$/));
    return screen.getAllByRole("option").map((o) => o.textContent);
  };

  it.each([
    [false, 7, false],
    [true, 8, true],
  ])("debug mode %s lists %i unload choices, the 15-second one %s", async (debug, count, listed) => {
    await tab({ speech_provider: "local", debug_mode: debug });
    const labels = unloadOptions();
    expect(labels).toHaveLength(count);
    expect(labels.includes("After 15 seconds (Debug)")).toBe(listed);
  });

  it("a stored 15-second choice outside debug mode shows no selection", async () => {
    await tab({ speech_provider: "local", model_unload_timeout: "sec15" });
    expect(screen.getAllByRole("button", { name: "Select an option..." })).toHaveLength(1);
  });

  it("an unload choice is stored by its command and then shown without another write", async () => {
    await tab({ speech_provider: "local" });
    shell.on("set_model_unload_timeout", () => null);
    fireEvent.click(button("Never"));
    fireEvent.click(screen.getByRole("option", { name: "After 5 minutes" }));
    await settle();
    expect(shell.callsOf("set_model_unload_timeout")).toEqual([{ timeout: "min5" }]);
    expect(button("After 5 minutes")).toBeTruthy();
  });

  it("a refused unload choice keeps the previous value", async () => {
    await tab({ speech_provider: "local", model_unload_timeout: "min2" });
    shell.on("set_model_unload_timeout", () => Promise.reject("no model manager"));
    fireEvent.click(button("After 2 minutes"));
    fireEvent.click(screen.getByRole("option", { name: "Immediately" }));
    await settle();
    expect(button("After 2 minutes")).toBeTruthy();
  });
});
