import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryEntry } from "../bindings";
import i18n from "../i18n";
import type { FakeShell } from "../testing/fakeShell";
import { draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { HistoryPage } from "./HistoryPage";
import { entryText, formatEntryDate, retryFailureText } from "./historyText";

// The page's intersection observers; `sight()` tells every watcher that the sentinel came into view.
const observers = new Set<{ callback: IntersectionObserverCallback }>();
class FakeIntersectionObserver {
  constructor(public callback: IntersectionObserverCallback) {}
  observe() {
    observers.add(this);
  }
  disconnect() {
    observers.delete(this);
  }
}
function sight() {
  for (const o of [...observers]) o.callback([{ isIntersecting: true } as IntersectionObserverEntry], {} as never);
}

function entry(id: number, fields: Partial<HistoryEntry> = {}): HistoryEntry {
  return {
    id,
    file_name: `quorvel-${id}.wav`,
    timestamp: 1700000000 + id,
    saved: false,
    title: "",
    transcription_text: `said ${id}`,
    post_processed_text: null,
    post_process_prompt: null,
    post_process_requested: false,
    ...fields,
  };
}

/** A core holding `list` (newest first) that answers pages as the history manager does. */
function serve(shell: FakeShell, list: HistoryEntry[]) {
  shell.on("get_history_entries", ({ cursor, limit }) => {
    const older = cursor == null ? list : list.filter((e) => e.id < (cursor as number));
    const page = older.slice(0, limit as number);
    return { entries: page, has_more: older.length > page.length };
  });
}

let shell: FakeShell;
let errorToast: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
  errorToast = vi.spyOn(toast, "error").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  observers.clear();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

async function open(list: HistoryEntry[], historyOn = true) {
  shell = await loadSettingsPage({ history_enabled: historyOn });
  serve(shell, list);
  draw(<HistoryPage />);
  await settle();
}

const rows = () => screen.queryAllByRole("listitem");
const rowOf = (id: number) => within(document.querySelector(`[data-entry="${id}"]`) as HTMLElement);
const cursors = () => shell.callsOf("get_history_entries").map((a) => [a.cursor, a.limit]);

describe("history texts", () => {
  it.each<[string | null, string, string]>([
    [null, "raw", "raw"],
    ["   ", "raw", "raw"],
    ["Clean.", "raw", "Clean."],
  ])("cleaned %j over transcript %j shows %j", (cleaned, raw, shown) => {
    expect(entryText(entry(1, { post_processed_text: cleaned, transcription_text: raw }))).toBe(shown);
  });

  it("formats a timestamp as a local date and leaves other texts alone", () => {
    const shown = formatEntryDate("1700000000", "en");
    expect(shown).toContain("November");
    expect(shown).toContain("2023");
    expect(formatEntryDate("soon", "en")).toBe("soon");
  });

  it("describes a retry failure by its reason code, else by the text itself", () => {
    const t = i18n.getFixedT("en");
    expect(retryFailureText("no_speech", t)).toBe("No speech in the recording");
    expect(retryFailureText("disk on fire", t)).toBe("disk on fire");
  });
});

describe("History page", () => {
  it("loads 65 entries in three pages as the end of the list comes into view, then stops", async () => {
    const list = Array.from({ length: 65 }, (_, i) => entry(65 - i));
    await open(list);
    expect(rows()).toHaveLength(30);
    sight();
    await settle();
    sight();
    await settle();
    expect(rows()).toHaveLength(65);
    expect(observers.size).toBe(0);
    sight();
    await settle();
    expect(cursors()).toEqual([
      [null, 30],
      [list[29].id, 30],
      [list[59].id, 30],
    ]);
  });

  it("asks once when the sentinel is seen twice while a page is on its way", async () => {
    const list = Array.from({ length: 40 }, (_, i) => entry(40 - i));
    await open(list);
    const pages = shell.defer("get_history_entries");
    sight();
    sight();
    await settle();
    expect(pages).toHaveLength(1);
    pages[0].resolve({ entries: list.slice(30), has_more: false });
    await settle();
    expect(rows()).toHaveLength(40);
  });

  it("shows and copies the transcript when the cleaned text is blank; an empty entry cannot be copied", async () => {
    const writeText = vi.fn().mockResolvedValue(undefined);
    vi.stubGlobal("navigator", { clipboard: { writeText } });
    await open([entry(2, { post_processed_text: "   ", transcription_text: "hello there" }), entry(1, { transcription_text: "" })]);
    expect(rowOf(2).getByText("hello there")).toBeTruthy();
    fireEvent.click(rowOf(2).getByRole("button", { name: "Copy transcription to clipboard" }));
    await settle();
    expect(writeText).toHaveBeenCalledWith("hello there");
    expect(rowOf(1).getByText(/^Transcription failed/)).toBeTruthy();
    expect(rowOf(1).getByRole<HTMLButtonElement>("button", { name: "Copy transcription to clipboard" }).disabled).toBe(true);
  });

  it("reports a failed copy with a toast", async () => {
    vi.stubGlobal("navigator", { clipboard: { writeText: vi.fn().mockRejectedValue(new Error("denied")) } });
    await open([entry(1)]);
    fireEvent.click(rowOf(1).getByRole("button", { name: "Copy transcription to clipboard" }));
    await settle();
    expect(errorToast).toHaveBeenCalledWith("Failed to copy transcription to clipboard.");
  });

  it("offers neither retry, player nor the folder for entries without a recording", async () => {
    await open([entry(1, { file_name: "" })]);
    expect(rowOf(1).queryByRole("button", { name: "Re-transcribe" })).toBeNull();
    expect(rowOf(1).queryByRole("button", { name: "Play" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Open Recordings Folder" })).toBeNull();
  });

  it.each<[HistoryEntry[], string[]]>([
    [[entry(2), entry(1)], ["History is off", "Recordings to retry"]],
    [[], ["History is off"]],
  ])("with history off and %j kept recordings shows %j", async (list, titles) => {
    await open(list, false);
    expect(screen.getAllByRole("heading").map((h) => h.textContent)).toEqual(titles);
  });

  it("turns history on through the store", async () => {
    await open([], false);
    shell.on("set_orvana_flag", () => null);
    fireEvent.click(screen.getByRole("button", { name: "Turn on" }));
    await settle();
    expect(shell.callsOf("set_orvana_flag")).toEqual([{ name: "history_enabled", value: true }]);
    expect(screen.getByRole("heading", { name: "History" })).toBeTruthy();
  });

  it("puts the star back when the core refuses it", async () => {
    await open([entry(1)]);
    const replies = shell.defer("toggle_history_entry_saved");
    fireEvent.click(rowOf(1).getByRole("button", { name: "Save transcription" }));
    await settle();
    expect(rowOf(1).getByRole("button", { name: "Remove from saved" }).getAttribute("aria-pressed")).toBe("true");
    replies[0].reject("database is locked");
    await settle();
    expect(rowOf(1).getByRole("button", { name: "Save transcription" })).toBeTruthy();
    expect(shell.callsOf("toggle_history_entry_saved")).toEqual([{ id: 1 }]);
  });

  it("removes a row at once and reloads the first page when the delete fails", async () => {
    const list = [entry(2), entry(1)];
    await open(list);
    const replies = shell.defer("delete_history_entry");
    fireEvent.click(rowOf(2).getByRole("button", { name: "Delete entry" }));
    await settle();
    expect(rows()).toHaveLength(1);
    replies[0].reject("database is locked");
    await settle();
    expect(rows()).toHaveLength(2);
    expect(cursors()).toEqual([
      [null, 30],
      [null, 30],
    ]);
  });

  it.each([
    ["no_speech", "No speech in the recording"],
    ["the model file is gone", "the model file is gone"],
  ])("a retry refused with %j says %j", async (error, description) => {
    await open([entry(1)]);
    const replies = shell.defer("retry_history_entry_transcription");
    fireEvent.click(rowOf(1).getByRole("button", { name: "Re-transcribe" }));
    await settle();
    expect(rowOf(1).getByText("Transcribing...")).toBeTruthy();
    expect(rowOf(1).getByRole<HTMLButtonElement>("button", { name: "Delete entry" }).disabled).toBe(true);
    replies[0].reject(error);
    await settle();
    expect(errorToast).toHaveBeenCalledWith("Failed to re-transcribe. Please try again.", { description });
    expect(rowOf(1).getByText("said 1")).toBeTruthy();
  });

  it("puts added entries on top and replaces updated ones; other actions change nothing", async () => {
    await open([entry(1)]);
    shell.emit("history-update-payload", { action: "added", entry: entry(2, { transcription_text: "new one" }) });
    shell.emit("history-update-payload", { action: "updated", entry: entry(1, { post_processed_text: "Redone." }) });
    shell.emit("history-update-payload", { action: "deleted", id: 2 });
    shell.emit("history-update-payload", { action: "toggled", id: 1 });
    await settle();
    expect(rows().map((r) => r.querySelector("p")?.textContent)).toEqual(["new one", "Redone."]);
  });

  it("stops listening when it goes away", async () => {
    await open([entry(1)]);
    expect(shell.listenerCount("history-update-payload")).toBe(1);
    cleanup();
    await settle();
    expect(shell.listenerCount("history-update-payload")).toBe(0);
  });
});
