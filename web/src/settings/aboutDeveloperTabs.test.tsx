import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, AvailableAccelerators, LatencySummary, Percentiles } from "../bindings";
import i18n from "../i18n";
import { settingsStore } from "../store/useSettings";
import type { FakeShell } from "../testing/fakeShell";
import { binding, draw, loadSettingsPage, orvanaStatus, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { REPLAY_ONBOARDING_EVENT } from "../onboarding/onboardingFlow";
import { AboutTab } from "./AboutTab";
import { memoryText, ortOptions, splitZelcorChoice, zelcorChoice, zelcorOptions } from "./AcceleratorSelectors";
import { DeveloperTab } from "./DeveloperTab";
import { latencyCell } from "./LatencyTable";

let shell: FakeShell;
let toasts: { error: ReturnType<typeof vi.spyOn>; warning: ReturnType<typeof vi.spyOn> };

beforeEach(() => {
  toasts = {
    error: vi.spyOn(toast, "error").mockImplementation(() => {}),
    warning: vi.spyOn(toast, "warning").mockImplementation(() => {}),
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const t = i18n.getFixedT("en");
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("about tab", () => {
  async function about(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    shell = await loadSettingsPage({});
    shell.on("get_app_dir_path", () => "/home/user/.local/share/app.quorvel.desktop");
    shell.on("get_log_dir_path", () => "/home/user/.local/state/app.quorvel.desktop/logs");
    for (const [command, handler] of Object.entries(handlers)) shell.on(command, handler);
    draw(<AboutTab />);
    await settle();
  }

  it("shows both folders and opens them", async () => {
    await about({ open_app_data_dir: () => null, open_log_dir: () => null });
    expect(screen.getByText("/home/user/.local/share/app.quorvel.desktop")).toBeTruthy();
    const [data, logs] = screen.getAllByRole("button", { name: "Open" }).slice(-2);
    fireEvent.click(data);
    fireEvent.click(logs);
    await settle();
    expect(shell.callsOf("open_app_data_dir")).toHaveLength(1);
    expect(shell.callsOf("open_log_dir")).toHaveLength(1);
  });

  it("a folder that cannot be read shows the error instead of its row, the log folder inside its row", async () => {
    await about({ get_app_dir_path: () => Promise.reject("no data folder"), get_log_dir_path: () => Promise.reject("") });
    expect(screen.getByText("Error loading directory: no data folder")).toBeTruthy();
    expect(screen.queryByText("App Data Directory")).toBeNull();
    expect(screen.getByText("Log Directory")).toBeTruthy();
    expect(screen.getByText("Error loading directory: Failed to load log directory")).toBeTruthy();
  });

  it("shows placeholders while the folders are read", async () => {
    shell = await loadSettingsPage({});
    shell.defer("get_app_dir_path");
    shell.defer("get_log_dir_path");
    draw(<AboutTab />);
    await settle();
    expect(screen.getAllByRole("status")).toHaveLength(2);
  });

  it.each([
    [0, "privacy"],
    [1, "terms"],
    [2, "third_party_notices"],
  ])("document button %i opens %s; a failure is reported", async (index, doc) => {
    await about({ open_legal_document: () => Promise.reject("missing file") });
    fireEvent.click(screen.getAllByRole("button", { name: "Open" })[index]);
    await settle();
    expect(shell.callsOf("open_legal_document")).toEqual([{ doc }]);
    expect(toasts.error).toHaveBeenCalledWith("Could not open the document", { description: "missing file" });
  });

  it("the version row and the update switch: locked by the environment, both are off and disabled", async () => {
    shell = await loadSettingsPage({ update_checks_enabled: true });
    shell
      .on("is_update_checks_locked", () => true)
      .on("is_updater_configured", () => true)
      .on("plugin:app|version", () => "0.1.3")
      .on("get_app_dir_path", () => "/data")
      .on("get_log_dir_path", () => "/logs");
    await settingsStore.getState().loadUpdateChecksLocked();
    draw(<AboutTab />);
    await settle();
    expect(screen.getByText("v0.1.3")).toBeTruthy();
    expect(button("Check for updates").disabled).toBe(true);
    const toggle = screen.getByRole("switch") as HTMLButtonElement;
    expect([toggle.getAttribute("aria-checked"), toggle.disabled]).toEqual(["false", true]);
    const row = toggle.closest(".flex.gap-3") as HTMLElement;
    fireEvent.mouseEnter(row.querySelector("[aria-label='More information']")!);
    expect(screen.getByRole("tooltip").textContent).toBe("Disabled by system configuration (QUORVEL_DISABLE_UPDATER)");
  });

  it("the version row and the update switch: in a build without updater, both are off and disabled, and say why", async () => {
    shell = await loadSettingsPage({ update_checks_enabled: true });
    shell
      .on("is_update_checks_locked", () => true)
      .on("is_updater_configured", () => false)
      .on("plugin:app|version", () => "0.1.3")
      .on("get_app_dir_path", () => "/data")
      .on("get_log_dir_path", () => "/logs");
    await settingsStore.getState().loadUpdateChecksLocked();
    draw(<AboutTab />);
    await settle();
    expect(button("Check for updates").disabled).toBe(true);
    const toggle = screen.getByRole("switch") as HTMLButtonElement;
    expect([toggle.getAttribute("aria-checked"), toggle.disabled]).toEqual(["false", true]);
    const row = toggle.closest(".flex.gap-3") as HTMLElement;
    fireEvent.mouseEnter(row.querySelector("[aria-label='More information']")!);
    expect(screen.getByRole("tooltip").textContent).toBe("This build has no update server; install new versions by hand");
  });

  it("Show again asks the window for the getting-started steps", async () => {
    await about();
    const replays = vi.fn();
    window.addEventListener(REPLAY_ONBOARDING_EVENT, replays);
    fireEvent.click(button("Show again"));
    window.removeEventListener(REPLAY_ONBOARDING_EVENT, replays);
    expect(replays).toHaveBeenCalledOnce();
  });
});

const stage = (count: number, p50: number | null, p95: number | null): Percentiles => ({ count, p50, p95, max: p95 });

describe("latency cells", () => {
  it.each([
    [stage(0, null, null), "—"],
    [stage(0, 12, 40), "—"],
    [stage(3, 120, 380), "120 / 380 ms"],
    [stage(1, 95, null), "95 / — ms"],
    [stage(2, null, null), "— / — ms"],
  ])("%j → %s", (percentiles, cell) => {
    expect(latencyCell(percentiles)).toBe(cell);
  });
});

describe("accelerator options", () => {
  const gpus = [
    { id: "0", name: "Radeon 780M", total_vram_mb: 8192 },
    { id: "1", name: "Tiny GPU", total_vram_mb: 512 },
  ];
  const labels = (available: AvailableAccelerators) => zelcorOptions(available, t).map((o) => `${o.value}=${o.label}`);

  it.each([
    [8192, "8.0 GB"],
    [1024, "1.0 GB"],
    [1536, "1.5 GB"],
    [1023, "1023 MB"],
    [512, "512 MB"],
  ])("%i MB reads %s", (mb, text) => {
    expect(memoryText(mb)).toBe(text);
  });

  it("lists Auto, one entry per GPU and CPU, as the build offers them", () => {
    expect(labels({ transcribe: ["auto", "gpu", "cpu"], ort: [], gpu_devices: gpus })).toEqual([
      "auto=Auto",
      "gpu:0=Radeon 780M (8.0 GB)",
      "gpu:1=Tiny GPU (512 MB)",
      "cpu=CPU",
    ]);
    expect(labels({ transcribe: ["auto", "cpu"], ort: [], gpu_devices: gpus })).toEqual(["auto=Auto", "cpu=CPU"]);
  });

  it.each([
    ["cpu", "3", "cpu"],
    ["gpu", "1", "gpu:1"],
    ["gpu", null, "auto"],
    ["auto", "1", "auto"],
    [undefined, undefined, "auto"],
  ] as const)("accelerator %s with device %s is choice %s", (accelerator, device, choice) => {
    expect(zelcorChoice(accelerator, device)).toBe(choice);
  });

  it.each([
    ["cpu", { accelerator: "cpu", device: null }],
    ["gpu:1", { accelerator: "gpu", device: "1" }],
    ["auto", { accelerator: "auto", device: null }],
    ["bogus", { accelerator: "auto", device: null }],
  ])("choice %s stores %j", (choice, stored) => {
    expect(splitZelcorChoice(choice)).toEqual(stored);
  });

  it.each([
    [["cpu"], ["auto=Auto", "cpu=CPU"]],
    [["cpu", "cuda"], ["auto=Auto", "cpu=CPU", "cuda=CUDA"]],
    [["auto", "cpu", "rocm", "openvino"], ["auto=Auto", "cpu=CPU", "rocm=ROCm", "openvino=openvino"]],
  ])("ort list %j offers %j", (ort, expected) => {
    expect(ortOptions(ort).map((o) => `${o.value}=${o.label}`)).toEqual(expected);
  });
});

const summary = (sessions: number): LatencySummary => ({
  sessions,
  inserted: 3,
  failures: 1,
  speculation_hits: 2,
  speculation_misses: 1,
  press_to_recording: stage(4, 80, 120),
  press_to_first_text: stage(0, null, null),
  release_to_transcript: stage(4, 300, null),
  cleanup: stage(2, 250, 410),
  insert: stage(4, 20, 35),
  release_to_insert: stage(4, 600, 900),
});

describe("developer tab", () => {
  const accelerators: AvailableAccelerators = { transcribe: ["auto", "cpu"], ort: ["cpu"], gpu_devices: [] };

  async function developer(settings: AppSettings, available: AvailableAccelerators = accelerators, pollMs?: number) {
    shell = await loadSettingsPage({ debug_mode: true, ...settings });
    let reads = 0;
    shell
      .on("get_orvana_status", () => orvanaStatus())
      .on("get_latency_summary", () => summary(++reads))
      .on("get_available_accelerators", () => available)
      .on("clear_session_metrics", () => null);
    draw(<DeveloperTab latencyPollMs={pollMs} />);
    await settle();
  }

  it("shows the counts and the six stages, and Reset clears and reads again", async () => {
    await developer({});
    expect(screen.getByText("1 dictations · 3 inserted · 1 failed or copied · speculative cleanup 2 hit / 1 miss")).toBeTruthy();
    const rows = [...document.querySelectorAll("tbody tr")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["Hotkey → recording", "80 / 120 ms"],
      ["Hotkey → first text", "—"],
      ["Release → final transcript", "300 / — ms"],
      ["Cleanup", "250 / 410 ms"],
      ["Insert", "20 / 35 ms"],
      ["Release → text inserted", "600 / 900 ms"],
    ]);
    fireEvent.click(button("Reset"));
    await settle();
    expect(shell.callsOf("clear_session_metrics")).toHaveLength(1);
    expect(screen.getByText(/^2 dictations/)).toBeTruthy();
    fireEvent.mouseEnter(screen.getAllByRole("button", { name: "More information" })[0]);
    expect(screen.getByRole("tooltip").textContent).toBe(
      "Saves timings only (no text) to /home/user/.local/share/app.quorvel.desktop/metrics/sessions.jsonl. Nothing is uploaded.",
    );
  });

  it("reads the summary every three seconds while shown, and stops when it goes", async () => {
    vi.useFakeTimers();
    await developer({}, accelerators, 3000);
    const reads = () => shell.callsOf("get_latency_summary").length;
    expect(reads()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(reads()).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(reads()).toBe(2);
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(reads()).toBe(4);
    cleanup();
    await act(() => vi.advanceTimersByTimeAsync(9000));
    expect(reads()).toBe(4);
  });

  it("the experimental rows appear with the switch; a stored gpu choice without a GPU shows Auto; the ONNX row is hidden for cpu alone", async () => {
    await developer({ experimental_enabled: false, zelcor_accelerator: "gpu", zelcor_gpu_device: "0" });
    expect(screen.queryByText("Keyboard Implementation")).toBeNull();
    act(() => settingsStore.setState((s) => ({ settings: { ...s.settings, experimental_enabled: true } })));
    await settle();
    expect(screen.getByText("Keyboard Implementation")).toBeTruthy();
    expect(button("Auto")).toBeTruthy();
    expect(screen.queryByText("ONNX Acceleration")).toBeNull();
    expect(shell.callsOf("get_available_accelerators")).toHaveLength(1);
  });

  it("choosing a GPU writes the device, then the accelerator", async () => {
    const available = { transcribe: ["auto", "gpu", "cpu"], ort: ["cpu", "cuda"], gpu_devices: [{ id: "0", name: "Radeon", total_vram_mb: 8192 }] };
    await developer({ experimental_enabled: true }, available);
    shell.on("change_zelcor_gpu_device", () => null).on("change_zelcor_accelerator_setting", () => null).on("change_ort_accelerator_setting", () => null);
    fireEvent.click(screen.getAllByRole("button", { name: "Auto" })[0]);
    fireEvent.click(screen.getByRole("option", { name: "Radeon (8.0 GB)" }));
    await settle();
    const order = shell.calls.map((c) => c.command).filter((c) => c.startsWith("change_zelcor"));
    expect(order).toEqual(["change_zelcor_gpu_device", "change_zelcor_accelerator_setting"]);
    expect(shell.callsOf("change_zelcor_gpu_device")).toEqual([{ device: "0" }]);
    expect(shell.callsOf("change_zelcor_accelerator_setting")).toEqual([{ accelerator: "gpu" }]);
    expect(screen.getByText("ONNX Acceleration")).toBeTruthy();
  });

  it("a refused accelerator puts the device back, so the stored pair stays consistent", async () => {
    const available = { transcribe: ["auto", "gpu", "cpu"], ort: [], gpu_devices: [{ id: "0", name: "Radeon", total_vram_mb: 8192 }] };
    await developer({ experimental_enabled: true, zelcor_accelerator: "cpu", zelcor_gpu_device: null }, available);
    shell.on("change_zelcor_gpu_device", () => null).on("change_zelcor_accelerator_setting", () => Promise.reject("no GPU backend"));
    fireEvent.click(button("CPU"));
    fireEvent.click(screen.getByRole("option", { name: "Radeon (8.0 GB)" }));
    await settle();
    expect(shell.callsOf("change_zelcor_gpu_device")).toEqual([{ device: "0" }, { device: null }]);
    expect(button("CPU")).toBeTruthy();
  });

  it.each([
    [{ success: true, reset_bindings: ["transcribe"] }, 1],
    [{ success: true, reset_bindings: [] }, 0],
  ])("switching the shortcut back end with %j warns %i times and reloads", async (result, warnings) => {
    await developer({ experimental_enabled: true, bindings: { transcribe: binding("transcribe", "fn") } });
    shell.on("change_keyboard_implementation_setting", () => result);
    const loads = shell.callsOf("get_app_settings").length;
    fireEvent.click(button("Shell Global Shortcut"));
    fireEvent.click(screen.getByRole("option", { name: "Kestrin Keys" }));
    await settle();
    expect(shell.callsOf("change_keyboard_implementation_setting")).toEqual([{ implementation: "kestrin_keys" }]);
    expect(toasts.warning).toHaveBeenCalledTimes(warnings);
    if (warnings) expect(toasts.warning).toHaveBeenCalledWith("Keyboard shortcuts were incompatible and reset to defaults");
    expect(shell.callsOf("get_app_settings").length).toBe(loads + 1);
  });

  it("a refused back end change shows the reason and changes nothing; the shown one is not sent again", async () => {
    await developer({ experimental_enabled: true, keyboard_implementation: "kestrin_keys" });
    shell.on("change_keyboard_implementation_setting", () => Promise.reject("hook unavailable"));
    fireEvent.click(button("Kestrin Keys"));
    fireEvent.click(screen.getByRole("option", { name: "Kestrin Keys" }));
    expect(shell.callsOf("change_keyboard_implementation_setting")).toEqual([]);
    fireEvent.click(button("Kestrin Keys"));
    fireEvent.click(screen.getByRole("option", { name: "Shell Global Shortcut" }));
    await settle();
    expect(toasts.error).toHaveBeenCalledWith("hook unavailable");
    expect(shell.callsOf("get_app_settings")).toEqual([]);
  });

  it("a refused voice detector shows the reason and goes back", async () => {
    await developer({ experimental_enabled: true });
    shell.on("change_vad_backend_setting", () => Promise.reject("earshot model missing"));
    fireEvent.click(button("Silero"));
    fireEvent.click(screen.getByRole("option", { name: "Earshot" }));
    await settle();
    expect(toasts.error).toHaveBeenCalledWith("earshot model missing");
    expect(button("Silero")).toBeTruthy();
  });
});
