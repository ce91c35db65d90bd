import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, KeyboardDiagnosticReport } from "../bindings";
import type { FakeShell } from "../testing/fakeShell";
import { draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { DebugPage } from "./DebugPage";
import { keyboardVerdict } from "./keyboardVerdict";
import { levelStyle } from "./liveLog";

const record: AppSettings = {
  log_level: "info",
  sound_theme: "pop",
  paste_delay_ms: 120,
  hold_threshold_ms: 300,
  clamshell_microphone: "Default",
};
const defaults: AppSettings = { paste_delay_ms: 60, paste_delay_after_ms: 60, hold_threshold_ms: 300, word_correction_threshold: 0.18 };
const os = globalThis as { __QUORVEL_OS__?: { platform: string } };

let shell: FakeShell;
let onPreview: ReturnType<typeof vi.fn>;

async function showPage(arrange?: (core: FakeShell) => void) {
  shell = await loadSettingsPage(record, defaults);
  shell.on("is_laptop", () => false);
  arrange?.(shell);
  onPreview = vi.fn();
  draw(<DebugPage onPreview={onPreview} />);
  await settle();
}

const rowOf = (title: string) => screen.getByText(title).closest<HTMLElement>("div.flex.gap-3")!;
const slider = (title: string) => within(rowOf(title)).getByRole("slider") as HTMLInputElement;
const optionsOf = async (title: string) => {
  fireEvent.click(rowOf(title).querySelector('button[aria-haspopup="listbox"]')!);
  await settle();
  return screen.getAllByRole("option").map((option) => option.textContent);
};

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  delete os.__QUORVEL_OS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("debug page rows", () => {
  it("writes the log level only when another one is chosen", async () => {
    await showPage((core) => core.on("set_log_level", () => null));
    expect(await optionsOf("Log Level")).toEqual(["Error", "Warn", "Info", "Debug", "Trace"]);
    fireEvent.click(screen.getByRole("option", { name: "Info" }));
    await settle();
    expect(shell.callsOf("set_log_level")).toEqual([]);
    await optionsOf("Log Level");
    fireEvent.click(screen.getByRole("option", { name: "Trace" }));
    await settle();
    expect(shell.callsOf("set_log_level")).toEqual([{ level: "trace" }]);
  });

  it("opens the permissions and model previews", async () => {
    await showPage();
    fireEvent.click(screen.getByRole("button", { name: "Permissions" }));
    fireEvent.click(screen.getByRole("button", { name: "Model Selection" }));
    expect(onPreview.mock.calls).toEqual([["accessibility"], ["model"]]);
  });

  it.each([
    ["both custom sounds", { start: true, stop: true }, ["Marimba", "Pop", "Custom"]],
    ["only a custom start sound", { start: true, stop: false }, ["Marimba", "Pop"]],
    ["only a custom stop sound", { start: false, stop: true }, ["Marimba", "Pop"]],
  ])("offers the custom sound theme with %s", async (_name, sounds, options) => {
    await showPage((core) => core.on("check_custom_sounds", () => sounds));
    expect(await optionsOf("Sound Theme")).toEqual(options);
    // Looked up when the row is shown and again when its menu opens.
    expect(shell.callsOf("check_custom_sounds")).toHaveLength(2);
  });

  it("previews the start sound, then the stop sound once the start call has returned", async () => {
    let started: ((value: null) => void) | undefined;
    await showPage((core) =>
      core.on("play_test_sound", (args) =>
        args.soundType === "start" ? new Promise((resolve) => (started = resolve)) : Promise.reject("no device"),
      ),
    );
    fireEvent.click(screen.getByRole("button", { name: "Preview sound theme (plays start then stop)" }));
    await settle();
    expect(shell.callsOf("play_test_sound")).toEqual([{ soundType: "start" }]);
    started!(null);
    await settle();
    expect(shell.callsOf("play_test_sound")).toEqual([{ soundType: "start" }, { soundType: "stop" }]);
  });

  it("writes the paste delay at its right end and resets it to the default", async () => {
    await showPage((core) => core.on("change_paste_delay_ms_setting", () => null));
    const input = slider("Paste Delay (Before)");
    expect([input.min, input.max, input.step, input.value]).toEqual(["10", "5000", "10", "120"]);
    expect(within(rowOf("Paste Delay (Before)")).getByText("120ms")).toBeTruthy();
    fireEvent.change(input, { target: { value: "5000" } });
    await settle();
    expect(within(rowOf("Paste Delay (Before)")).getByText("5000ms")).toBeTruthy();
    fireEvent.click(within(rowOf("Paste Delay (Before)")).getByRole("button", { name: "Reset Paste Delay (Before)" }));
    await settle();
    expect(shell.callsOf("change_paste_delay_ms_setting")).toEqual([{ ms: 5000 }, { ms: 60 }]);
  });

  it.each([
    ["Word Correction Threshold", ["0", "1", "0.01"], "0.18"],
    ["Hold Threshold", ["100", "1000", "50"], "300ms"],
    ["Extra Recording Buffer", ["0", "1500", "50"], "0ms"],
  ])("%s slider range and value shown", async (title, range, shown) => {
    await showPage();
    const input = slider(title);
    expect([input.min, input.max, input.step]).toEqual(range);
    expect(rowOf(title).querySelector("[data-slider-value]")!.textContent).toBe(shown);
  });

  it("disables a slider's reset while its field is written", async () => {
    await showPage();
    const held = shell.defer("change_hold_threshold_ms_setting");
    fireEvent.change(slider("Hold Threshold"), { target: { value: "500" } });
    await settle();
    const reset = within(rowOf("Hold Threshold")).getByRole("button", { name: "Reset Hold Threshold" }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);
    held[0].resolve(null);
    await settle();
    expect(reset.disabled).toBe(false);
    expect(shell.callsOf("change_hold_threshold_ms_setting")).toEqual([{ ms: 500 }]);
  });

  it("switches reliable paste and the always-on microphone through their commands", async () => {
    await showPage((core) => core.on("change_reliable_paste_setting", () => null).on("update_microphone_mode", () => null));
    fireEvent.click(within(rowOf("Reliable Paste (Beta)")).getByRole("switch"));
    fireEvent.click(within(rowOf("Always-On Microphone")).getByRole("switch"));
    await settle();
    expect(shell.callsOf("change_reliable_paste_setting")).toEqual([{ enabled: true }]);
    expect(shell.callsOf("update_microphone_mode")).toEqual([{ alwaysOn: true }]);
  });

  it.each([
    ["a desktop computer", () => false, false],
    ["a failed check", () => Promise.reject("no power supply folder"), false],
    ["a laptop", () => true, true],
  ])("shows the clamshell row on %s only when the answer is true", async (_name, answer, shown) => {
    await showPage((core) => core.on("is_laptop", answer));
    expect(screen.queryByText("Clamshell Microphone") !== null).toBe(shown);
  });

  it("lists the devices for the clamshell microphone and writes the choice", async () => {
    await showPage((core) =>
      core
        .on("is_laptop", () => true)
        .on("get_available_microphones", () => [{ index: "1", name: "USB Mic", is_default: false }])
        .on("set_clamshell_microphone", () => null),
    );
    expect(await optionsOf("Clamshell Microphone")).toEqual(["Default", "USB Mic"]);
    fireEvent.click(screen.getByRole("option", { name: "USB Mic" }));
    await settle();
    expect(shell.callsOf("set_clamshell_microphone")).toEqual([{ deviceName: "USB Mic" }]);
  });

  it("shows the keyboard diagnostic on macOS only", async () => {
    await showPage();
    expect(screen.queryByText("Keyboard Diagnostic")).toBeNull();
    cleanup();
    os.__QUORVEL_OS__ = { platform: "macos" };
    await showPage();
    expect(screen.getByText("Keyboard Diagnostic")).toBeTruthy();
  });
});

describe("keyboard diagnostic", () => {
  const report = (patch: Partial<KeyboardDiagnosticReport>): KeyboardDiagnosticReport => ({
    secure_input_enabled: false,
    culprit_pid: null,
    culprit_name: null,
    key_down: 4,
    key_up: 4,
    flags_changed: 2,
    mouse: 7,
    duration_ms: 10_000,
    ...patch,
  });

  it.each([
    ["secure input on, no key downs", { secure_input_enabled: true, key_down: 0, flags_changed: 3 }, "verdictBlocked"],
    ["secure input on, key downs", { secure_input_enabled: true }, "verdictOk"],
    ["modifiers but no key downs", { key_down: 0, flags_changed: 3 }, "verdictSuspicious"],
    ["nothing at all", { key_down: 0, key_up: 0, flags_changed: 0, mouse: 0 }, "verdictNoEvents"],
    ["only mouse events", { key_down: 0, key_up: 0, flags_changed: 0, mouse: 5 }, "verdictOk"],
    ["normal keys", {}, "verdictOk"],
  ] as const)("%s → %s", (_name, patch, verdict) => {
    expect(keyboardVerdict(report(patch))).toBe(verdict);
  });

  const run = async () => {
    fireEvent.click(screen.getByRole("button", { name: "Run 10s diagnostic" }));
    await settle();
  };

  it("runs ten seconds, shows the listening text, then the three lines", async () => {
    os.__QUORVEL_OS__ = { platform: "macos" };
    await showPage();
    const held = shell.defer("run_keyboard_diagnostic");
    await run();
    expect(shell.callsOf("run_keyboard_diagnostic")).toEqual([{ durationSecs: 10 }]);
    expect((screen.getByRole("button", { name: "Run 10s diagnostic" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/^Listening… press your shortcut/)).toBeTruthy();
    held[0].resolve(report({ secure_input_enabled: true, culprit_name: "Terminal", culprit_pid: 42, key_down: 0, key_up: 0 }));
    await settle();
    const lines = [...document.querySelectorAll("[data-diagnostic-result] p")].map((p) => p.textContent);
    expect(lines).toEqual([
      "Secure Input: enabled — held by Terminal (pid 42)",
      "Key down: 0 · Key up: 0 · Modifiers: 2 · Mouse: 7",
      "Secure Input is blocking key events — keyed shortcuts cannot work until it is resolved.",
    ]);
    expect(screen.queryByText(/^Listening…/)).toBeNull();
  });

  it("names no holder when none is visible, and shows a failure with the enabled button", async () => {
    os.__QUORVEL_OS__ = { platform: "macos" };
    await showPage((core) => core.on("run_keyboard_diagnostic", () => report({ secure_input_enabled: true, culprit_name: null })));
    await run();
    expect(document.querySelector("[data-diagnostic-result] p")!.textContent).toBe("Secure Input: enabled — no visible holder");
    shell.on("run_keyboard_diagnostic", () => Promise.reject("event tap refused"));
    await run();
    expect(document.querySelector("[data-diagnostic-result]")).toBeNull();
    expect(screen.getByText("Diagnostic failed: event tap refused")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Run 10s diagnostic" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("live logs", () => {
  const FLUSH = 250;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "setTimeout", "clearTimeout", "Date"] });
    vi.setSystemTime(new Date(2026, 11, 16, 9, 5, 7));
  });

  const burst = (count: number, from = 1) => {
    for (let i = from; i < from + count; i++) shell.emit("log://log", { level: 3, message: `line ${i}` });
  };
  const tick = async (ms = FLUSH) => {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ms);
    });
  };
  const shownLines = () => [...document.querySelectorAll("[data-log-line]")].map((line) => line.lastElementChild!.textContent);
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

  it("draws a burst of 1500 events as the last 1000 lines at the next flush", async () => {
    await showPage();
    expect(screen.getByText("Waiting for logs… Entries appear here as the app emits them.")).toBeTruthy();
    expect(button("Copy").disabled).toBe(true);
    expect(button("Clear").disabled).toBe(true);
    burst(1500);
    await tick(FLUSH - 1);
    expect(shownLines()).toEqual([]);
    await tick(1);
    const lines = shownLines();
    expect(lines).toHaveLength(1000);
    expect([lines[0], lines[999]]).toEqual(["line 501", "line 1500"]);
    expect(document.querySelector("[data-line-count]")!.textContent).toBe("1000 lines");
  });

  it("keeps collecting while paused and shows the last 1000 on resume", async () => {
    await showPage();
    burst(300);
    await tick();
    fireEvent.click(button("Pause"));
    expect(document.querySelector("[data-log-status]")!.textContent).toContain("Paused");
    burst(1200, 301);
    await tick(FLUSH * 4);
    expect(shownLines()).toHaveLength(300);
    fireEvent.click(button("Resume"));
    await settle();
    const lines = shownLines();
    expect(lines).toHaveLength(1000);
    expect([lines[0], lines[999]]).toEqual(["line 501", "line 1500"]);
    expect(document.querySelector("[data-log-status]")!.textContent).toContain("Live");
  });

  it("tags each level and colours warnings and errors", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map((level) => levelStyle(level).tag)).toEqual([
      "LOG", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "LOG",
    ]);
    expect(levelStyle(4).messageClass).toContain("amber");
    expect(levelStyle(5).messageClass).toContain("red");
    expect(levelStyle(3).messageClass).toBe("");
  });

  it("copies the lines as time, tag and message, and reads Copied for a moment", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await showPage();
    shell.emit("log://log", { level: 4, message: "slow paste" });
    shell.emit("log://log", { level: 5, message: "two\nlines" });
    shell.emit("log://log", { level: 9, message: "odd" });
    await tick();
    fireEvent.click(button("Copy"));
    await settle();
    expect(writeText).toHaveBeenCalledWith("09:05:07 WARN slow paste\n09:05:07 ERROR two\nlines\n09:05:07 LOG odd");
    expect(button("Copied")).toBeTruthy();
    await tick(1500);
    expect(button("Copy")).toBeTruthy();

    writeText.mockImplementation(() => Promise.reject(new Error("denied")));
    fireEvent.click(button("Copy"));
    await settle();
    expect(button("Copy")).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith("Failed to copy the log lines:", expect.any(Error));
  });

  it("clears the shown lines and the pending buffer, and stops listening when it goes away", async () => {
    await showPage();
    burst(5);
    await tick();
    fireEvent.click(button("Pause"));
    burst(5, 6);
    fireEvent.click(button("Clear"));
    fireEvent.click(button("Resume"));
    await tick();
    expect(shownLines()).toEqual([]);
    expect(shell.listenerCount("log://log")).toBe(1);
    cleanup();
    expect(shell.listenerCount("log://log")).toBe(0);
  });
});
