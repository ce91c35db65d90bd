import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ModelInfo } from "../bindings";
import i18n from "../i18n";
import { settingsStore } from "../store/useSettings";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { createModelStore } from "./modelStore";
import { ModelsPage } from "./ModelsPage";
import { model } from "./testModels";
import { ModelStoreContext } from "./useModels";

let shell: FakeShell;
let listed: ModelInfo[];
let current: string;

const legacy = { Url: { url: "https://example.invalid/old.bin", sha256: null } };

beforeEach(async () => {
  listed = [
    model("other-custom", { is_custom: true, is_downloaded: true, source: "Local", name: "Other Own" }),
    model("small", { is_downloaded: true, supports_translation: true, supported_languages: ["en", "de"] }),
    model("old-whisper", { source: legacy }),
    model("mine", { is_custom: true, is_downloaded: true, source: "Local", name: "My Own" }),
    model("stream", { supports_streaming: true, is_recommended: true, supported_languages: ["en"] }),
    model("norsk", { supported_languages: ["nb"], name: "Norsk Model", description: "For Norway" }),
  ];
  current = "mine";
  shell = installFakeShell()
    .on("get_available_models", () => structuredClone(listed))
    .on("get_current_model", () => current)
    .on("get_app_settings", () => ({ debug_mode: false }))
    .on("get_default_settings", () => ({}))
    .on("check_custom_sounds", () => ({ start: false, stop: false }))
    .on("is_update_checks_locked", () => false)
    .on("is_updater_configured", () => true);
  await settingsStore.getState().refreshSettings();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function drawPage() {
  const store = createModelStore();
  render(
    <I18nextProvider i18n={i18n}>
      <ModelStoreContext.Provider value={store}>
        <ModelsPage />
      </ModelStoreContext.Provider>
    </I18nextProvider>,
  );
  await act(flush);
  return store;
}

// Plain selector queries: role queries over the language menu's hundred rows are slow in jsdom.
const group = (name: string) => document.querySelector<HTMLElement>(`section[aria-label="${name}"]`)!;
const cardIds = (region: HTMLElement) => [...region.querySelectorAll("[data-model]")].map((c) => c.getAttribute("data-model"));
const downloaded = () => cardIds(group("Downloaded Models"));
const available = () => (group("Available to Download") ? cardIds(group("Available to Download")) : []);
const button = (name: string) => document.querySelector<HTMLElement>(`button[aria-label="${name}"]`)!;
const languageButton = () => document.querySelector<HTMLElement>('button[aria-haspopup="listbox"]')!;
const option = (name: string) =>
  [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent === name)!;
const optionNames = () => [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent);

describe("ModelsPage", () => {
  it("puts the current model first, then catalogue models, then custom ones, and hides legacy models not downloaded", async () => {
    await drawPage();
    expect(downloaded()).toEqual(["mine", "small", "other-custom"]);
    expect(available()).toEqual(["stream", "norsk"]);
    const active = group("Downloaded Models").querySelector('[data-model="mine"]')!;
    expect(within(active as HTMLElement).getByText("Active")).toBeTruthy();
    expect(within(active as HTMLElement).getByText("Custom")).toBeTruthy();
    expect(within(active as HTMLElement).getByText("Not officially supported")).toBeTruthy();
    expect(screen.getByText("Recommended")).toBeTruthy();
  });

  it("shows a downloaded legacy model with its badge", async () => {
    listed[2].is_downloaded = true;
    await drawPage();
    const card = group("Downloaded Models").querySelector('[data-model="old-whisper"]') as HTMLElement;
    expect(within(card).getByText("Legacy")).toBeTruthy();
  });

  it("filters by search text, streaming, translation and language", async () => {
    await drawPage();
    const search = screen.getByPlaceholderText("Search models by name…");
    fireEvent.change(search, { target: { value: "  FOR NOR " } });
    expect([...downloaded(), ...available()]).toEqual(["norsk"]);
    fireEvent.change(search, { target: { value: "" } });

    fireEvent.click(button("Filter models that support live streaming transcription"));
    expect([...downloaded(), ...available()]).toEqual(["stream"]);
    fireEvent.click(button("Filter models that support live streaming transcription"));
    fireEvent.click(button("Filter models that support translation to English"));
    expect([...downloaded(), ...available()]).toEqual(["small"]);
    fireEvent.click(button("Filter models that support translation to English"));

    fireEvent.click(languageButton());
    const languageSearch = screen.getByPlaceholderText("Search languages...");
    expect(document.activeElement).toBe(languageSearch);
    fireEvent.change(languageSearch, { target: { value: "norw" } });
    expect(optionNames()).toEqual(["All Languages", "Norwegian"]);
    fireEvent.keyDown(languageSearch, { key: "Enter" });
    expect(screen.queryByPlaceholderText("Search languages...")).toBeNull();
    expect([...downloaded(), ...available()]).toEqual(["norsk"]);
    expect(languageButton().textContent).toBe("Norwegian");
  });

  it("closes the language menu on Escape and on a press outside, forgetting its search", async () => {
    await drawPage();
    fireEvent.click(languageButton());
    fireEvent.change(screen.getByPlaceholderText("Search languages..."), { target: { value: "zz" } });
    expect(screen.getByText("No languages found")).toBeTruthy();
    fireEvent.keyDown(screen.getByPlaceholderText("Search languages..."), { key: "Escape" });
    expect(screen.queryByPlaceholderText("Search languages...")).toBeNull();

    fireEvent.click(languageButton());
    expect((screen.getByPlaceholderText("Search languages...") as HTMLInputElement).value).toBe("");
    fireEvent.change(screen.getByPlaceholderText("Search languages..."), { target: { value: "ger" } });
    fireEvent.mouseDown(document.body);
    expect(screen.queryByPlaceholderText("Search languages...")).toBeNull();
    fireEvent.click(languageButton());
    expect((screen.getByPlaceholderText("Search languages...") as HTMLInputElement).value).toBe("");
  });

  it("keeps the downloaded group's header when a language leaves no model", async () => {
    await drawPage();
    fireEvent.click(languageButton());
    fireEvent.click(option("Tibetan"));
    expect(downloaded()).toEqual([]);
    expect(group("Available to Download")).toBeNull();
    expect(screen.getByText("No models match this filter.")).toBeTruthy();
  });

  it.each([
    ["the active model", "mine", "My Own is your active model. Deleting it will stop transcriptions until you select a new model. Are you sure?"],
    ["another model", "small", "Are you sure you want to delete Model small? You will need to download it again to use it."],
  ])("asks before deleting %s and deletes only on confirmation", async (_name, id, message) => {
    let answer = false;
    shell.on("plugin:dialog|ask", () => answer).on("delete_model", () => null);
    await drawPage();
    const card = group("Downloaded Models").querySelector(`[data-model="${id}"]`) as HTMLElement;
    await act(async () => {
      fireEvent.click(within(card).getByText("Delete"));
      await flush();
    });
    expect(shell.callsOf("plugin:dialog|ask")).toEqual([{ message, title: "Delete Model", kind: "warning" }]);
    expect(shell.callsOf("delete_model")).toEqual([]);
    answer = true;
    await act(async () => {
      fireEvent.click(within(card).getByText("Delete"));
      await flush();
    });
    expect(shell.callsOf("delete_model")).toEqual([{ modelId: id }]);
    expect(shell.callsOf("set_active_model")).toEqual([]);
  });

  it("downloads a card with progress, speed and cancel, and selects an available one", async () => {
    shell.on("download_model", () => new Promise(() => {})).on("cancel_download", () => null);
    const selection = shell.defer("set_active_model");
    const store = await drawPage();
    await act(async () => {
      fireEvent.click(group("Available to Download").querySelector('[data-model="stream"]')!);
      await flush();
    });
    expect(shell.callsOf("download_model")).toEqual([{ modelId: "stream" }]);
    expect(downloaded()).toContain("stream");
    act(() => {
      shell.emit("model-download-progress", { model_id: "stream", downloaded: 5, total: 10, percentage: 49.6 });
      store.setState((s) => ({ downloadStats: { ...s.downloadStats, stream: { ...s.downloadStats.stream, speed: 3.25 } } }));
    });
    const card = group("Downloaded Models").querySelector('[data-model="stream"]') as HTMLElement;
    expect(card.getAttribute("data-status")).toBe("downloading");
    expect(within(card).getByText("Downloading 50%")).toBeTruthy();
    expect(within(card).getByText("3.3 MB/s")).toBeTruthy();
    await act(async () => {
      fireEvent.click(within(card).getByLabelText("Cancel download"));
      await flush();
    });
    expect(shell.callsOf("cancel_download")).toEqual([{ modelId: "stream" }]);

    fireEvent.click(group("Downloaded Models").querySelector('[data-model="small"]')!);
    expect(group("Downloaded Models").querySelector('[data-model="small"]')!.getAttribute("data-status")).toBe("switching");
    await act(async () => {
      selection[0].reject("Model load already in progress");
      await flush();
    });
    expect(group("Downloaded Models").querySelector('[data-model="small"]')!.getAttribute("data-status")).toBe("available");
  });
});
