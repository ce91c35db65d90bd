import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../bindings";
import i18n from "../i18n";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { createModelStore, type ModelState } from "./modelStore";
import { ModelSelector, SELECT_AFTER_DOWNLOAD_MS } from "./ModelSelector";
import { statusText, shownStatus, type LoadStatus } from "./modelSelectorStatus";
import { model } from "./testModels";
import { ModelStoreContext } from "./useModels";

const en = i18n.getFixedT("en");
let shell: FakeShell;
let listed: ModelInfo[];

beforeEach(() => {
  listed = [
    model("small", { is_downloaded: true }),
    model("mine", { is_downloaded: true, is_custom: true, supports_streaming: true, name: "Mine" }),
    model("turbo"),
  ];
  shell = installFakeShell()
    .on("get_available_models", () => structuredClone(listed))
    .on("get_current_model", () => "small")
    .on("get_transcription_model_status", () => "small")
    .on("is_recording", () => false)
    .on("set_active_model", () => null);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function drawSelector(onError?: (message: string) => void) {
  const store = createModelStore();
  await store.getState().initialize();
  render(
    <I18nextProvider i18n={i18n}>
      <ModelStoreContext.Provider value={store}>
        <ModelSelector onError={onError} />
      </ModelStoreContext.Provider>
    </I18nextProvider>,
  );
  await act(flush);
  return store;
}

const button = () => document.querySelector<HTMLElement>("button[aria-haspopup]")!;
const dot = () => document.querySelector("[data-status]")!.getAttribute("data-status");

describe("selector text", () => {
  const state = (changes: Partial<ModelState> = {}) => ({
    models: [model("small"), model("x", { name: "Extra" })],
    verifyingModels: {},
    extractingModels: {},
    downloadProgress: {},
    ...changes,
  });
  const progress = (id: string, percentage: number) => ({ model_id: id, downloaded: 0, total: 0, percentage });

  it.each<[string, Partial<ModelState>, LoadStatus, string | null, string, string, string]>([
    ["one verifying", { verifyingModels: { x: true } }, "ready", null, "small", "verifying", "Verifying Extra..."],
    ["two verifying", { verifyingModels: { x: true, small: true } }, "ready", null, "small", "verifying", "Verifying..."],
    ["verifying before extracting", { verifyingModels: { x: true }, extractingModels: { small: true } }, "ready", null, "small", "verifying", "Verifying Extra..."],
    ["one extracting", { extractingModels: { small: true } }, "ready", null, "small", "extracting", "Extracting Whisper Small..."],
    ["two extracting", { extractingModels: { x: true, small: true } }, "ready", null, "small", "extracting", "Extracting 2 models..."],
    ["one download", { downloadProgress: { x: progress("x", 42.6) } }, "ready", null, "small", "downloading", "Downloading 43%"],
    ["a download past 100", { downloadProgress: { x: progress("x", 130) } }, "ready", null, "small", "downloading", "Downloading 100%"],
    ["two downloads", { downloadProgress: { x: progress("x", 1), small: progress("small", 2) } }, "ready", null, "small", "downloading", "Downloading 2 models..."],
    ["ready", {}, "ready", null, "small", "ready", "Whisper Small"],
    ["ready, unknown model", {}, "ready", null, "gone", "ready", "Model Ready"],
    ["loading", {}, "loading", null, "x", "loading", "Loading Extra..."],
    ["loading, unknown model", {}, "loading", null, "gone", "loading", "Loading..."],
    ["error with text", {}, "error", "bad file", "small", "error", "bad file"],
    ["error without text", {}, "error", null, "small", "error", "Model Error"],
    ["no model", {}, "none", null, "", "none", "No Model - Download Required"],
    ["unloaded", {}, "unloaded", null, "small", "unloaded", "Whisper Small"],
    ["unloaded, unknown model", {}, "unloaded", null, "gone", "unloaded", "Model Unloaded"],
  ])("%s", (_name, changes, load, error, shown, status, text) => {
    expect(shownStatus(state(changes), load)).toBe(status);
    expect(statusText(state(changes), load, error, shown, en)).toBe(text);
  });
});

describe("ModelSelector", () => {
  it("shows the current model ready when the engine holds it, and follows the load events", async () => {
    await drawSelector();
    expect(button().textContent).toContain("Whisper Small");
    expect(button().getAttribute("title")).toBe("Model status: Whisper Small");
    expect(dot()).toBe("ready");
    const steps: [object, string, string][] = [
      [{ event_type: "loading_started" }, "loading", "Loading Whisper Small..."],
      [{ event_type: "loading_failed", error: "bad file" }, "error", "bad file"],
      [{ event_type: "loading_failed" }, "error", "Failed to load model"],
      [{ event_type: "loading_completed" }, "ready", "Whisper Small"],
      [{ event_type: "something_else" }, "ready", "Whisper Small"],
      [{ event_type: "unloaded" }, "unloaded", "Whisper Small"],
    ];
    for (const [payload, status, text] of steps) {
      act(() => shell.emit("model-state-changed", payload));
      expect([dot(), button().textContent]).toEqual([status, text]);
    }
  });

  it("lists downloaded models in a drop-up and switches, or shows the failure", async () => {
    const onError = vi.fn();
    await drawSelector(onError);
    fireEvent.click(button());
    const options = [...document.querySelectorAll<HTMLElement>('[role="option"]')];
    expect(options.map((o) => o.textContent)).toEqual([
      "Whisper SmallFast and fairly accurate.Active",
      "MineCustomStreamingNot officially supported",
    ]);
    await act(async () => {
      fireEvent.keyDown(options[1], { key: "Enter" });
      await flush();
    });
    expect(shell.callsOf("set_active_model")).toEqual([{ modelId: "mine" }]);
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(button().textContent).toContain("Mine");

    shell.on("set_active_model", () => Promise.reject("Model load already in progress"));
    fireEvent.click(button());
    await act(async () => {
      fireEvent.click(document.querySelector<HTMLElement>('[role="option"]')!);
      await flush();
    });
    expect([dot(), button().textContent]).toEqual(["error", "Failed to switch model"]);
    expect(onError).toHaveBeenCalledWith("Failed to switch model");
  });

  it("closes the drop-up on a press outside it", async () => {
    await drawSelector();
    fireEvent.click(button());
    expect(document.querySelector('[role="listbox"]')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(document.querySelector('[role="listbox"]')).toBeNull();
  });

  it("says when no model is selected or no model is downloaded", async () => {
    shell.on("get_current_model", () => "");
    listed = [model("turbo")];
    await drawSelector();
    expect([dot(), button().textContent]).toEqual(["none", "No Model - Download Required"]);
    fireEvent.click(button());
    expect(screen.getByText("No models available")).toBeTruthy();
  });

  it("marks an engine that holds another model unloaded and a failed status check as an error", async () => {
    shell.on("get_transcription_model_status", () => "turbo");
    await drawSelector();
    expect(dot()).toBe("unloaded");
    cleanup();
    shell.on("get_transcription_model_status", () => {
      throw new Error("transport closed");
    });
    await drawSelector();
    expect([dot(), button().textContent]).toEqual(["error", "Failed to check model status"]);
  });

  it("shows one bar with its speed, or a small bar per download", async () => {
    const store = await drawSelector();
    act(() => shell.emit("model-download-progress", { model_id: "turbo", downloaded: 1, total: 4, percentage: 25 }));
    expect(screen.getByText("Downloading...")).toBeTruthy();
    act(() => store.setState((s) => ({ downloadStats: { ...s.downloadStats, turbo: { ...s.downloadStats.turbo, speed: 4.04 } } })));
    expect(screen.getByText("4.0MB/s")).toBeTruthy();
    act(() => shell.emit("model-download-progress", { model_id: "mine", downloaded: 1, total: 2, percentage: 150 }));
    const bars = document.querySelector('[data-downloads="2"]')!;
    expect([...bars.querySelectorAll("[title]")].map((b) => b.getAttribute("title"))).toEqual(["25%", "100%"]);
    expect(bars.textContent).toBe("Downloading 2 models...");
    expect(button().textContent).toBe("Downloading 2 models...");
  });

  it.each([
    [false, ["turbo"]],
    [true, []],
  ])("selects a finished download half a second later unless a recording runs (recording: %s)", async (recording, switched) => {
    vi.useFakeTimers();
    shell.on("is_recording", () => recording);
    await drawSelector();
    act(() => shell.emit("model-download-complete", "turbo"));
    await act(async () => {
      vi.advanceTimersByTime(SELECT_AFTER_DOWNLOAD_MS - 1);
      await flush();
    });
    expect(shell.callsOf("is_recording")).toEqual([]);
    await act(async () => {
      vi.advanceTimersByTime(1);
      await flush();
    });
    expect(shell.callsOf("is_recording")).toHaveLength(1);
    expect(shell.callsOf("set_active_model").map((a) => a.modelId)).toEqual(switched);
  });
});
