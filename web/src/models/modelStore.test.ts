import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../bindings";
import { FakeShell, flush, installFakeShell } from "../testing/fakeShell";
import { toast } from "../toast/toast";
import { createModelStore, nextDownloadStats } from "./modelStore";
import { model } from "./testModels";

let shell: FakeShell;
let listed: ModelInfo[];
let current: string;

beforeEach(() => {
  shell = installFakeShell();
  listed = [model("a", { is_downloaded: true }), model("b"), model("c")];
  current = "a";
  shell.on("get_available_models", () => structuredClone(listed));
  shell.on("get_current_model", () => current);
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function initialized(now: () => number = () => 0) {
  const store = createModelStore({ now });
  await store.getState().initialize();
  return store;
}

const ids = (set: Record<string, true>) => Object.keys(set).sort();

describe("loading", () => {
  it("loads the list and the selection once and subscribes to the model events", async () => {
    const store = await initialized();
    await store.getState().initialize();
    const state = store.getState();
    expect(state.models.map((m) => m.id)).toEqual(["a", "b", "c"]);
    expect(state.currentModel).toBe("a");
    expect(state.loading).toBe(false);
    expect(state.initialized).toBe(true);
    expect(shell.callsOf("get_available_models")).toHaveLength(1);
    for (const event of ["model-download-progress", "model-download-complete", "models-updated", "model-state-changed"]) {
      expect(shell.listenerCount(event)).toBe(1);
    }
  });

  it("reports a failed list load with the core's text or the thrown one", async () => {
    shell.on("get_available_models", () => Promise.reject("database locked"));
    const store = createModelStore();
    await store.getState().loadModels();
    expect(store.getState().error).toBe("Failed to load models: database locked");
    expect(store.getState().loading).toBe(false);
    shell.on("get_available_models", () => {
      throw new Error("transport closed");
    });
    await store.getState().loadModels();
    expect(store.getState().error).toBe("Failed to load models: transport closed");
  });

  it("keeps downloads consistent between events and list reloads", async () => {
    listed[1].is_downloading = true;
    const store = await initialized();
    expect(ids(store.getState().downloadingModels)).toEqual(["b"]);

    // c has progress, b has none: a list that reports neither as downloading keeps only c.
    shell.emit("model-download-progress", { model_id: "c", downloaded: 10, total: 100, percentage: 10 });
    store.setState((s) => ({ downloadingModels: { ...s.downloadingModels, c: true } }));
    listed[1].is_downloading = false;
    await store.getState().loadModels();
    expect(ids(store.getState().downloadingModels)).toEqual(["c"]);
  });
});

describe("commands", () => {
  it("selects a model or records why not", async () => {
    const store = await initialized();
    shell.on("set_active_model", () => null);
    expect(await store.getState().selectModel("b")).toBe(true);
    expect(store.getState().currentModel).toBe("b");
    expect(shell.callsOf("set_active_model")).toEqual([{ modelId: "b" }]);

    shell.on("set_active_model", () => Promise.reject("Model load already in progress"));
    expect(await store.getState().selectModel("c")).toBe(false);
    expect(store.getState().currentModel).toBe("b");
    expect(store.getState().error).toBe("Failed to switch to model: Model load already in progress");
  });

  it("shows a download at once and forgets it when the command fails", async () => {
    const store = await initialized();
    const reply = shell.defer("download_model");
    const download = store.getState().downloadModel("b");
    expect(store.getState().isModelDownloading("b")).toBe(true);
    expect(store.getState().getDownloadProgress("b")).toEqual({ model_id: "b", downloaded: 0, total: 0, percentage: 0 });
    await flush();
    reply[0].reject("Model not found: b");
    expect(await download).toBe(false);
    expect(store.getState().isModelDownloading("b")).toBe(false);
    expect(store.getState().getDownloadProgress("b")).toBeUndefined();

    shell.on("download_model", () => null);
    expect(await store.getState().downloadModel("b")).toBe(true);
    expect(store.getState().isModelDownloading("b")).toBe(true);
  });

  it("asked again while it runs, a download keeps its progress and sends no second request", async () => {
    const store = await initialized();
    shell.defer("download_model"); // the first download runs on
    void store.getState().downloadModel("b");
    await flush();
    shell.emit("model-download-progress", { model_id: "b", downloaded: 40, total: 100, percentage: 40 });

    expect(await store.getState().downloadModel("b")).toBe(true);

    expect(store.getState().getDownloadProgress("b")?.downloaded).toBe(40);
    expect(store.getState().isModelDownloading("b")).toBe(true);
    expect(shell.callsOf("download_model")).toHaveLength(1);
  });

  it("cancels a download and reloads the list, or records the failure", async () => {
    const store = await initialized();
    shell.on("download_model", () => new Promise(() => {}));
    void store.getState().downloadModel("b");
    shell.on("cancel_download", () => Promise.reject("No active download found for: b"));
    expect(await store.getState().cancelDownload("b")).toBe(false);
    expect(store.getState().error).toBe("Failed to cancel download: No active download found for: b");
    expect(store.getState().isModelDownloading("b")).toBe(true);

    shell.on("cancel_download", () => null);
    const loads = shell.callsOf("get_available_models").length;
    expect(await store.getState().cancelDownload("b")).toBe(true);
    expect(store.getState().error).toBeNull();
    expect(store.getState().isModelDownloading("b")).toBe(false);
    expect(shell.callsOf("get_available_models")).toHaveLength(loads + 1);
  });

  it("deletes a model and reloads the list and the selection, or records the failure", async () => {
    const store = await initialized();
    shell.on("delete_model", () => {
      listed[0].is_downloaded = false;
      current = "";
      return null;
    });
    expect(await store.getState().deleteModel("a")).toBe(true);
    expect(store.getState().getModelInfo("a")?.is_downloaded).toBe(false);
    expect(store.getState().currentModel).toBe("");

    shell.on("delete_model", () => Promise.reject("Cannot delete a model while it loads"));
    expect(await store.getState().deleteModel("a")).toBe(false);
    expect(store.getState().error).toBe("Failed to delete model: Cannot delete a model while it loads");
  });

  it("marks a rescan while it runs and records its failure", async () => {
    const store = await initialized();
    const reply = shell.defer("rescan_local_models");
    const rescan = store.getState().rescanLocalModels();
    expect(store.getState().isRescanning).toBe(true);
    await flush();
    reply[0].reject("rescan task panicked: disk gone");
    await rescan;
    expect(store.getState().isRescanning).toBe(false);
    expect(store.getState().error).toBe("Failed to rescan models: rescan task panicked: disk gone");
  });
});

describe("events", () => {
  it("follows a download through verification and extraction to its end", async () => {
    const store = await initialized();
    shell.on("download_model", () => new Promise(() => {}));
    void store.getState().downloadModel("b");
    const steps: [string, unknown, () => unknown][] = [
      ["model-download-progress", { model_id: "b", downloaded: 50, total: 100, percentage: 50 }, () => store.getState().getDownloadProgress("b")?.percentage],
      ["model-verification-started", "b", () => store.getState().isModelVerifying("b")],
      ["model-verification-completed", "b", () => store.getState().isModelVerifying("b")],
      ["model-extraction-started", "b", () => store.getState().isModelExtracting("b")],
      ["model-download-complete", "b", () => store.getState().isModelDownloading("b")],
      ["model-extraction-completed", "b", () => store.getState().isModelExtracting("b")],
    ];
    const seen = steps.map(([event, payload, read]) => {
      shell.emit(event, payload);
      return read();
    });
    expect(seen).toEqual([50, true, false, true, false, false]);
    expect(store.getState().downloadStats.b).toBeUndefined();
  });

  it("reports a failed download with a toast and a failed extraction in the error", async () => {
    const store = await initialized();
    const shown = vi.spyOn(toast, "error").mockImplementation(() => {});
    store.setState({ downloadingModels: { b: true }, verifyingModels: { b: true }, extractingModels: { c: true } });
    shell.emit("model-download-failed", { model_id: "b", error: "checksum mismatch" });
    expect(store.getState().isModelDownloading("b")).toBe(false);
    expect(store.getState().isModelVerifying("b")).toBe(false);
    expect(store.getState().error).toBe("checksum mismatch");
    expect(shown).toHaveBeenCalledWith("checksum mismatch");

    shell.emit("model-extraction-failed", { model_id: "c", error: "bad archive" });
    expect(store.getState().isModelExtracting("c")).toBe(false);
    expect(store.getState().error).toBe("Failed to extract model: bad archive");
  });

  it("forgets a cancelled download and reloads everything on model changes", async () => {
    const store = await initialized();
    store.setState({ downloadingModels: { b: true }, downloadProgress: { b: { model_id: "b", downloaded: 1, total: 2, percentage: 50 } } });
    shell.emit("model-download-cancelled", "b");
    expect(store.getState().isModelDownloading("b")).toBe(false);
    expect(store.getState().getDownloadProgress("b")).toBeUndefined();

    for (const event of ["model-deleted", "model-state-changed", "models-updated"]) {
      current = event;
      shell.emit(event, null);
      await flush();
      expect(store.getState().currentModel).toBe(event);
    }
  });

  it("measures the speed from progress half a second apart, smoothed", async () => {
    let now = 0;
    const store = await initialized(() => now);
    const progress = (at: number, downloaded: number) => {
      now = at;
      shell.emit("model-download-progress", { model_id: "b", downloaded, total: 100 * 1048576, percentage: 1 });
      return store.getState().downloadStats.b;
    };
    expect(progress(0, 0)).toEqual({ startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 0 });
    expect(progress(300, 5 * 1048576)).toEqual({ startTime: 0, lastUpdate: 0, totalDownloaded: 0, speed: 0 });
    expect(progress(700, 7 * 1048576)).toEqual({ startTime: 0, lastUpdate: 700, totalDownloaded: 7 * 1048576, speed: 10 });
  });

  it.each([
    ["an old speed of 10 and an instant 20", 10, 20 * 1048576, 12],
    ["no old speed", 0, 20 * 1048576, 20],
    ["fewer bytes than before", 10, -1048576, 8],
  ])("smooths %s", (_name, old, bytes, speed) => {
    const stats = { startTime: 0, lastUpdate: 0, totalDownloaded: 1048576, speed: old };
    expect(nextDownloadStats(stats, 1048576 + bytes, 1000).speed).toBeCloseTo(speed);
  });
});
