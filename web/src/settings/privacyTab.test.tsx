import { cleanup, fireEvent, screen } from "@testing-library/react";
import i18n from "../i18n";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, OrvanaStatus } from "../bindings";
import type { FakeShell } from "../testing/fakeShell";
import { draw, loadSettingsPage, orvanaStatus, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { dataFlowLines } from "./DataFlowList";
import { parseHistoryLimit } from "./HistoryLimitField";
import { PrivacyTab } from "./PrivacyTab";

let shell: FakeShell;
let errorToast: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  errorToast = vi.spyOn(toast, "error").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const t = i18n.getFixedT("en");

describe("data flow lines", () => {
  it.each<[Partial<OrvanaStatus>, boolean, string[]]>([
    [{ speech_provider: "local" }, false, ["Speech: recognized on this computer only", "Text cleanup: off"]],
    [
      { speech_provider: "soniox", groq_fallback_available: true },
      true,
      [
        "Speech: streamed to Soniox (outside China) while you speak; Groq Whisper (outside China) if Soniox fails",
        "Text cleanup: recognized text (not audio) is sent to Groq",
      ],
    ],
    [{ speech_provider: "soniox" }, true, ["Speech: streamed to Soniox (outside China) while you speak", "Text cleanup: recognized text (not audio) is sent to Groq"]],
    [
      { speech_provider: "groq_whisper", llm_provider_id: "custom" },
      true,
      ["Speech: uploaded to Groq Whisper (outside China) after you release the hotkey", "Text cleanup: recognized text is sent to the address you configured"],
    ],
    [
      { speech_provider: "quorvel_cloud", llm_provider_id: "custom" },
      true,
      [
        "Speech: while you hold the hotkey, audio is relayed through Quorvel's servers to Soniox for recognition. Quorvel does not keep the audio.",
        "Cleanup: the recognized text is passed through Quorvel's servers to Groq (or Alibaba Cloud Model Studio when Groq is unavailable). Quorvel does not keep the text.",
      ],
    ],
    [{ speech_provider: "local", llm_provider_id: "gone" }, true, ["Speech: recognized on this computer only", "Text cleanup: recognized text (not audio) is sent to "]],
  ])("%j with clean-up %s", (status, cleanupOn, lines) => {
    expect(dataFlowLines(orvanaStatus(status), cleanupOn, t)).toEqual([...lines, "Quorvel collects and uploads no usage data"]);
  });
});

describe("history limit text", () => {
  it.each([
    ["1500", 1500],
    ["0", 0],
    [" 12 ", 12],
    ["", null],
    ["-3", null],
    ["2.5", null],
    ["1e3", null],
    ["abc", null],
  ])("%j → %s", (text, limit) => {
    expect(parseHistoryLimit(text)).toBe(limit);
  });
});

async function tab(settings: AppSettings, status: Partial<OrvanaStatus> = {}) {
  shell = await loadSettingsPage(settings);
  shell.on("get_orvana_status", () => orvanaStatus(status));
  shell.on("set_orvana_flag", () => null);
  draw(<PrivacyTab />);
  await settle();
}

const switchNamed = (label: string) =>
  [...document.querySelectorAll("[role=switch]")].find((s) => s.closest(".flex.gap-3")?.textContent?.startsWith(label)) as HTMLButtonElement;

describe("privacy tab", () => {
  it("keeping history shows its rows; turning it off hides them and keeps their values", async () => {
    await tab({ history_enabled: false, keep_recordings: true, recording_retention_period: "preserve_limit", history_limit: 0 });
    expect(screen.queryByText("Keep audio in history")).toBeNull();
    fireEvent.click(switchNamed("Keep history"));
    await settle();
    expect(shell.callsOf("set_orvana_flag")).toEqual([{ name: "history_enabled", value: true }]);
    expect(switchNamed("Keep audio in history").getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("button", { name: "Keep latest 0" })).toBeTruthy();
    expect((screen.getByRole("spinbutton") as HTMLInputElement).value).toBe("0");
    fireEvent.click(switchNamed("Keep history"));
    await settle();
    expect(screen.queryByText("Keep audio in history")).toBeNull();
    expect(screen.queryByText("History Limit")).toBeNull();
    expect(shell.callsOf("set_orvana_flag")).toHaveLength(2);
  });

  it("the retention choice names the history limit, 5 when absent, and the limit row follows it", async () => {
    await tab({ history_enabled: true });
    shell.on("update_recording_retention_period", () => null);
    expect(screen.queryByText("History Limit")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Never" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Never",
      "Keep latest 5",
      "After 3 days",
      "After 2 weeks",
      "After 3 months",
    ]);
    fireEvent.click(screen.getByRole("option", { name: "Keep latest 5" }));
    await settle();
    expect(shell.callsOf("update_recording_retention_period")).toEqual([{ period: "preserve_limit" }]);
    expect(screen.getByText("History Limit")).toBeTruthy();
  });

  it("the history limit is written when the field is left, never while typing", async () => {
    await tab({ history_enabled: true, recording_retention_period: "preserve_limit", history_limit: 5 });
    shell.on("update_history_limit", () => null);
    const field = screen.getByRole("spinbutton");
    for (const text of ["1", "15", "150", "1500"]) fireEvent.change(field, { target: { value: text } });
    expect(shell.callsOf("update_history_limit")).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    await settle();
    expect(shell.callsOf("update_history_limit")).toEqual([{ limit: 1500 }]);
  });

  it("clearing the field writes nothing and shows the stored limit again", async () => {
    await tab({ history_enabled: true, recording_retention_period: "preserve_limit", history_limit: 20 });
    shell.on("update_history_limit", () => null);
    const field = screen.getByRole("spinbutton") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.blur(field);
    await settle();
    expect(shell.callsOf("update_history_limit")).toEqual([]);
    expect(field.value).toBe("20");
  });

  it.each([
    [true, [{ limit: 3 }], "3"],
    [false, [], "20"],
  ])("lowering the limit asks first; answer %s writes %j", async (answer, writes, shown) => {
    await tab({ history_enabled: true, recording_retention_period: "preserve_limit", history_limit: 20 });
    shell.on("update_history_limit", () => null).on("plugin:dialog|ask", () => answer);
    const field = screen.getByRole("spinbutton") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "3" } });
    fireEvent.blur(field);
    await settle();
    expect(shell.callsOf("plugin:dialog|ask")).toEqual([
      {
        message: "Keep only the latest 3 history entries? Older entries that are not saved, and their recordings, are deleted.",
        title: "Lower the history limit",
        kind: "warning",
      },
    ]);
    expect(shell.callsOf("update_history_limit")).toEqual(writes);
    expect(field.value).toBe(shown);
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("withdrawing consent answered %s withdraws %i times", async (answer, count) => {
    await tab({});
    shell.on("plugin:dialog|ask", () => answer).on("withdraw_privacy_consent", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Withdraw consent" }));
    await settle();
    expect(shell.callsOf("plugin:dialog|ask")[0]).toMatchObject({
      title: "Withdraw consent",
      kind: "warning",
      message: "After withdrawing, Quorvel contacts no cloud service until you accept the data notice again. Withdraw?",
    });
    expect(shell.callsOf("withdraw_privacy_consent")).toHaveLength(count);
    expect(shell.callsOf("get_app_settings")).toHaveLength(count);
  });

  it("the notice opens through the core; a failure names the reason", async () => {
    await tab({});
    shell.on("open_legal_document", () => Promise.reject("no viewer"));
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await settle();
    expect(shell.callsOf("open_legal_document")).toEqual([{ doc: "privacy" }]);
    expect(errorToast).toHaveBeenCalledWith("Could not open the document", { description: "no viewer" });
  });

  it("the failed-recordings switch is on when absent and writes its flag", async () => {
    await tab({});
    expect(switchNamed("Keep recordings of failed dictations").getAttribute("aria-checked")).toBe("true");
    fireEvent.click(switchNamed("Keep recordings of failed dictations"));
    await settle();
    expect(shell.callsOf("set_orvana_flag")).toEqual([{ name: "keep_failed_recordings", value: false }]);
  });
});
