import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../bindings";
import i18n from "../i18n";
import { createModelStore } from "../models/modelStore";
import { model } from "../models/testModels";
import { ModelStoreContext } from "../models/useModels";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { groupStepModels, ModelStep } from "./ModelStep";

const legacy = { Url: { url: "https://example.invalid/old.bin", sha256: null } };

let core: FakeShell;
let listed: ModelInfo[];
let onComplete: ReturnType<typeof vi.fn>;

beforeEach(() => {
  listed = [
    model("rec-a", { is_recommended: true }),
    model("plain-a"),
    model("rec-b", { is_recommended: true }),
    model("old", { source: legacy }),
    model("rec-c", { is_recommended: true }),
    model("plain-b"),
  ];
  onComplete = vi.fn();
  core = installFakeShell()
    .on("get_available_models", () => structuredClone(listed))
    .on("get_current_model", () => "")
    .on("set_active_model", () => null)
    .on("download_model", () => null)
    .on("cancel_download", () => null)
    .on("get_app_settings", () => ({}))
    .on("get_default_settings", () => ({}))
    .on("check_custom_sounds", () => ({ start: false, stop: false }))
    .on("is_update_checks_locked", () => false)
    .on("is_updater_configured", () => true);
  vi.spyOn(toast, "error");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(preview = false) {
  const store = createModelStore();
  render(
    <I18nextProvider i18n={i18n}>
      <ModelStoreContext.Provider value={store}>
        <ModelStep onComplete={onComplete} preview={preview} />
      </ModelStoreContext.Provider>
    </I18nextProvider>,
  );
  await settle();
  return store;
}

const cards = (group: string) =>
  [...document.querySelectorAll(`section[aria-label="${group}"] [data-model]`)].map((card) => card.getAttribute("data-model"));
const card = (id: string) => document.querySelector(`[data-model="${id}"]`) as HTMLElement;

describe("groupStepModels", () => {
  it("splits the downloadable models, legacy ones left out, in catalogue order", () => {
    const groups = groupStepModels([...listed, model("here", { is_downloaded: true }), model("old-here", { source: legacy, is_downloaded: true })]);
    const ids = (list: ModelInfo[]) => list.map((m) => m.id);
    expect(ids(groups.downloaded)).toEqual(["here", "old-here"]);
    expect(ids(groups.topPicks)).toEqual(["rec-a", "rec-b"]);
    expect(ids(groups.otherRecommended)).toEqual(["rec-c"]);
    expect(ids(groups.rest)).toEqual(["plain-a", "plain-b"]);
  });
});

describe("ModelStep", () => {
  it("shows the top picks featured, the other recommended, and the rest behind the toggle", async () => {
    await open();
    expect(screen.getByText("To get started, choose a transcription model")).toBeTruthy();
    expect(screen.queryByText("Compatible Models")).toBeNull();
    expect(cards("Available to Download")).toEqual(["rec-a", "rec-b", "rec-c"]);
    expect(screen.queryByText("Recommended")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Show all 5 models/ }));
    expect(cards("Available to Download")).toEqual(["rec-a", "rec-b", "rec-c", "plain-a", "plain-b"]);
    fireEvent.click(screen.getByRole("button", { name: /Show fewer models/ }));
    expect(cards("Available to Download")).toHaveLength(3);
  });

  it.each([
    ["only recommended", [model("r1", { is_recommended: true })], ["r1"]],
    ["none recommended", [model("p1"), model("p2")], ["p1", "p2"]],
  ])("with %s lists every downloadable model without a toggle", async (_name, models, shown) => {
    listed = models;
    await open();
    expect(cards("Available to Download")).toEqual(shown);
    expect(screen.queryByRole("button", { name: /Show all/ })).toBeNull();
  });

  it("selects a downloaded model at once and goes on", async () => {
    listed = [model("here", { is_downloaded: true }), ...listed];
    await open();
    expect(cards("Compatible Models")).toEqual(["here"]);
    fireEvent.click(card("here"));
    await settle();
    expect(core.callsOf("set_active_model")).toEqual([{ modelId: "here" }]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("shows a failed selection and clears the choice", async () => {
    listed = [model("here", { is_downloaded: true }), ...listed];
    core.on("set_active_model", () => {
      throw "engine busy";
    });
    await open();
    fireEvent.click(card("here"));
    await settle();
    expect(toast.error).toHaveBeenCalledWith("Failed to select model");
    expect(onComplete).not.toHaveBeenCalled();
    expect(card("here").getAttribute("data-status")).toBe("available");
    expect(card("rec-a").getAttribute("aria-disabled")).toBeNull();
  });

  it("downloads a chosen model, disables the cards meanwhile, and selects it once it is there", async () => {
    const store = await open();
    fireEvent.click(card("rec-b"));
    await settle();
    expect(core.callsOf("download_model")).toEqual([{ modelId: "rec-b" }]);
    expect(card("rec-b").getAttribute("data-status")).toBe("downloading");
    expect(card("rec-a").getAttribute("aria-disabled")).toBe("true");
    expect(core.callsOf("set_active_model")).toEqual([]);
    listed = listed.map((m) => (m.id === "rec-b" ? { ...m, is_downloaded: true } : m));
    store.setState((s) => ({ downloadingModels: {}, models: s.models.map((m) => (m.id === "rec-b" ? { ...m, is_downloaded: true } : m)) }));
    await settle();
    expect(core.callsOf("set_active_model")).toEqual([{ modelId: "rec-b" }]);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("clears the choice when the download cannot start", async () => {
    core.on("download_model", () => {
      throw "disk full";
    });
    await open();
    fireEvent.click(card("rec-a"));
    await settle();
    expect(card("rec-a").getAttribute("data-status")).toBe("downloadable");
    expect(card("rec-b").getAttribute("aria-disabled")).toBeNull();
  });

  it("in preview sends no command for any card", async () => {
    listed = [model("here", { is_downloaded: true }), ...listed];
    await open(true);
    core.calls.length = 0;
    fireEvent.click(card("here"));
    fireEvent.click(card("rec-a"));
    await settle();
    expect(core.calls).toEqual([]);
    expect(onComplete).not.toHaveBeenCalled();
  });
});
