import { cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { binding, draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { ShortcutClashBanner } from "./ShortcutClashBanner";

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

const reason = "Failed to register hotkey: Another application already holds the shortcut 'option+space'";

async function banner(clashes: () => unknown, onOpenSettings = () => {}) {
  const shell = await loadSettingsPage({
    bindings: {
      transcribe: binding("transcribe", "option+space"),
      transcribe_with_post_process: binding("transcribe_with_post_process", "option+shift+space"),
    },
  });
  shell.on("get_shortcut_clashes", clashes);
  draw(<ShortcutClashBanner onOpenSettings={onOpenSettings} />);
  await settle();
  return shell;
}

describe("shortcut clash banner", () => {
  it("names each refused shortcut and why, and follows the core's changes", async () => {
    let clashes = [
      { binding_id: "transcribe", shortcut: "option+space", reason },
      { binding_id: "transcribe_with_post_process", shortcut: "option+shift+space", reason: "held as well" },
    ];
    const shell = await banner(() => clashes);
    const rows = screen.getAllByText(/could not be registered/).map((row) => row.textContent);
    expect(rows).toEqual([
      `Dictation shortcut (Option + Space) could not be registered: ${reason}`,
      "Post-Processing Hotkey (Option + Shift + Space) could not be registered: held as well",
    ]);
    clashes = [];
    shell.emit("shortcut-clashes-changed", null);
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a shortcut the desktop took without keys names the desktop's place for them and the command, nothing to press", async () => {
    await banner(() => [
      {
        binding_id: "transcribe",
        shortcut: "ctrl+alt+space",
        reason: "the desktop bound no keys",
        kind: "keys_left_to_desktop",
        desktop_entry: "quorvel_transcribe",
        command: "quorvel --toggle-transcription",
      },
    ]);
    expect(screen.getByRole("alert").textContent).toBe(
      "Dictation shortcut has no keys: the desktop leaves them to you. Bind them in System Settings → Shortcuts → " +
        "quorvel_transcribe, or bind the command quorvel --toggle-transcription to keys in the desktop's keyboard settings.",
    );
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("shows nothing without clashes, or when the core cannot say", async () => {
    for (const answer of [() => [], () => Promise.reject("no shortcut services")]) {
      vi.spyOn(console, "warn").mockImplementation(() => {});
      await banner(answer);
      expect(screen.queryByRole("alert")).toBeNull();
      cleanup();
    }
  });

  it("one click takes a free combination; the other opens the settings", async () => {
    const opened = vi.fn();
    const shell = await banner(() => [{ binding_id: "transcribe", shortcut: "option+space", reason }], opened);
    const failed = vi.spyOn(toast, "error").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
    shell.on("change_to_free_binding", () => ({ success: false, binding: null, error: "No free shortcut was found for 'transcribe'" }));
    fireEvent.click(screen.getByRole("button", { name: "Use a free shortcut" }));
    await settle();
    expect(shell.callsOf("change_to_free_binding")).toEqual([{ id: "transcribe" }]);
    expect(failed.mock.calls).toEqual([["No free shortcut was found: No free shortcut was found for 'transcribe'"]]);
    fireEvent.click(screen.getByRole("button", { name: "Change in Settings" }));
    expect(opened).toHaveBeenCalledTimes(1);
  });
});
