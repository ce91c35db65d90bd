import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../bindings";
import type { FakeShell } from "../../testing/fakeShell";
import { binding, draw, loadSettingsPage, settle } from "../../testing/settingsKit";
import { toast } from "../../toast/toast";
import { SECURE_INPUT_HELP_URL } from "./HookKeyCapture";
import { formatBinding } from "./keyNames";
import { ShortcutInput } from "./ShortcutInput";

const record = (extra: AppSettings = {}): AppSettings => ({
  bindings: { transcribe: binding("transcribe", "option+space"), cancel: binding("cancel", "esc") },
  ...extra,
});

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

async function page(extra: AppSettings = {}) {
  shell = await loadSettingsPage(record(extra));
  shell
    .on("change_binding", ({ id, binding: text }) => ({ success: true, binding: binding(id as string, text as string), error: null }))
    .on("suspend_all_bindings", () => null)
    .on("resume_all_bindings", () => null);
  draw(
    <div>
      <span>elsewhere</span>
      <ShortcutInput bindingId="transcribe" />
    </div>,
  );
  await settle();
}

const box = () => document.querySelector<HTMLButtonElement>("[data-binding-box]")!;
const key = (type: "keyDown" | "keyUp", code: string, extra: object = {}) => fireEvent[type](window, { code, ...extra });
const written = () => shell.callsOf("change_binding");

describe("browser capture", () => {
  it("shows the binding under its catalogue title and records Shift+K released in either order", async () => {
    for (const releaseFirst of ["ShiftLeft", "KeyK"]) {
      await page();
      expect(screen.getByText("Dictation shortcut")).toBeTruthy();
      fireEvent.click(box());
      expect(shell.callsOf("suspend_all_bindings")).toHaveLength(1);
      expect(box().textContent).toBe("Press keys...");
      key("keyDown", "ShiftLeft");
      key("keyDown", "KeyK");
      expect(box().textContent).toBe("Shift + K");
      key("keyUp", releaseFirst);
      expect(written()).toEqual([]);
      key("keyUp", releaseFirst === "KeyK" ? "ShiftLeft" : "KeyK");
      await settle();
      expect(written()).toEqual([{ id: "transcribe", binding: "shift+k" }]);
      expect(shell.callsOf("resume_all_bindings")).toHaveLength(1);
      expect(box().textContent).toBe("Shift + K");
      cleanup();
    }
  });

  it.each([
    ["K then Shift", [["keyDown", "KeyK"], ["keyDown", "ShiftLeft"], ["keyUp", "KeyK"], ["keyUp", "ShiftLeft"]], "shift+k"],
    ["a repeated K", [["keyDown", "KeyK"], ["keyDown", "KeyK", { repeat: true }], ["keyDown", "ShiftRight"], ["keyUp", "ShiftRight"], ["keyUp", "KeyK"]], "shift+k"],
    ["Shift alone", [["keyDown", "ShiftLeft"], ["keyUp", "ShiftLeft"]], "shift"],
    ["Ctrl+Option+Space", [["keyDown", "Space"], ["keyDown", "AltLeft"], ["keyDown", "ControlRight"], ["keyUp", "Space"], ["keyUp", "AltLeft"], ["keyUp", "ControlRight"]], "option+ctrl+space"],
  ] as const)("%s stores %s", async (_name, presses, expected) => {
    await page();
    fireEvent.click(box());
    for (const [type, code, extra] of presses) key(type, code, extra);
    await settle();
    expect(written()).toEqual([{ id: "transcribe", binding: expected }]);
  });

  it("suppresses the keys' default actions while recording", async () => {
    await page();
    fireEvent.click(box());
    expect(fireEvent.keyDown(window, { code: "Tab" })).toBe(false);
    expect(fireEvent.keyUp(window, { code: "Tab" })).toBe(false);
  });

  it("a click outside writes the previous binding back and resumes, also after keys were pressed", async () => {
    await page();
    fireEvent.click(box());
    key("keyDown", "ShiftLeft");
    key("keyDown", "KeyK");
    fireEvent.click(screen.getByText("elsewhere"));
    await settle();
    expect(written()).toEqual([{ id: "transcribe", binding: "option+space" }]);
    expect(shell.callsOf("resume_all_bindings")).toHaveLength(1);
    expect(box().textContent).toBe("Option + Space");
    key("keyUp", "KeyK");
    key("keyUp", "ShiftLeft");
    await settle();
    expect(written()).toHaveLength(1);
  });

  it("a refused shortcut is reported, the previous one written back and the display restored", async () => {
    await page();
    shell.on("change_binding", ({ binding: text }) =>
      text === "f5" ? { success: false, binding: null, error: "Reserved by the system" } : { success: true, binding: null, error: null },
    );
    fireEvent.click(box());
    key("keyDown", "F5");
    key("keyUp", "F5");
    await settle();
    expect(errorToast).toHaveBeenCalledWith("Failed to set shortcut: Reserved by the system");
    expect(written()).toEqual([
      { id: "transcribe", binding: "f5" },
      { id: "transcribe", binding: "option+space" },
    ]);
    expect(box().textContent).toBe("Option + Space");
    expect(shell.callsOf("resume_all_bindings")).toHaveLength(1);
  });

  it("says so when the previous shortcut cannot be written back either", async () => {
    await page();
    shell.on("change_binding", () => Promise.reject("backend gone"));
    fireEvent.click(box());
    key("keyDown", "KeyJ");
    key("keyUp", "KeyJ");
    await settle();
    expect(errorToast.mock.calls).toEqual([["Failed to set shortcut: backend gone"], ["Failed to reset shortcut to original value"]]);
  });

  it("leaving the page mid-capture resumes the shortcuts and writes nothing", async () => {
    await page();
    fireEvent.click(box());
    key("keyDown", "KeyK");
    cleanup();
    await settle();
    key("keyUp", "KeyK");
    await settle();
    expect(written()).toEqual([]);
    expect(shell.callsOf("resume_all_bindings")).toHaveLength(1);
  });

  it("a failure to suspend is only logged and the capture goes on", async () => {
    await page();
    shell.on("suspend_all_bindings", () => Promise.reject("no backend"));
    fireEvent.click(box());
    await settle();
    key("keyDown", "KeyM");
    key("keyUp", "KeyM");
    await settle();
    expect(console.error).toHaveBeenCalledWith("Failed to suspend bindings:", "no backend");
    expect(errorToast).not.toHaveBeenCalled();
    expect(written()).toEqual([{ id: "transcribe", binding: "m" }]);
  });
});

describe("hook capture", () => {
  const hookEvent = (modifiers: string[], key: string | null, down: boolean, hotkey: string) =>
    act(() => shell.emit("kestrin-keys-event", { modifiers, key, is_key_down: down, hotkey_string: hotkey }));

  async function hookPage() {
    await page({ keyboard_implementation: "kestrin_keys" });
    shell.on("start_kestrin_keys_recording", () => null).on("stop_kestrin_keys_recording", () => null);
  }

  it("Option pressed and released alone stores the modifier-only hotkey", async () => {
    await hookPage();
    fireEvent.click(box());
    await settle();
    expect(shell.callsOf("start_kestrin_keys_recording")).toEqual([{ bindingId: "transcribe" }]);
    expect(shell.callsOf("suspend_all_bindings")).toEqual([]);
    expect(box().textContent).toBe("Press keys...");
    await hookEvent(["option"], null, true, "option");
    expect(box().textContent).toBe("Option");
    await hookEvent([], null, false, "");
    await settle();
    expect(written()).toEqual([{ id: "transcribe", binding: "option" }]);
    expect(shell.callsOf("stop_kestrin_keys_recording")).toHaveLength(1);
    expect(shell.listenerCount("kestrin-keys-event")).toBe(0);
  });

  it("a modifier-only hotkey is stored only once every modifier is released", async () => {
    await hookPage();
    fireEvent.click(box());
    await settle();
    await hookEvent(["option"], null, true, "option");
    await hookEvent(["option", "shift"], null, true, "option+shift");
    await hookEvent(["option"], null, false, "option");
    await settle();
    expect(written()).toEqual([]);
    expect(box().textContent).toBe("Option + Shift");
    await hookEvent([], null, false, "");
    await settle();
    expect(written()).toEqual([{ id: "transcribe", binding: "option+shift" }]);
  });

  it("Option+Space stores the keyed hotkey when Space is released, while Option is still held", async () => {
    await hookPage();
    fireEvent.click(box());
    await settle();
    await hookEvent(["option"], null, true, "option");
    await hookEvent(["option"], "space", true, "option+space");
    await hookEvent(["option"], "space", false, "option");
    await settle();
    expect(written()).toEqual([{ id: "transcribe", binding: "option+space" }]);
    await hookEvent([], null, false, "");
    await settle();
    expect(written()).toHaveLength(1);
    expect(shell.callsOf("stop_kestrin_keys_recording")).toHaveLength(1);
  });

  it("a click outside stops recording and writes the previous binding back", async () => {
    await hookPage();
    fireEvent.click(box());
    await settle();
    await hookEvent(["shift"], null, true, "shift");
    fireEvent.click(screen.getByText("elsewhere"));
    await settle();
    expect(shell.callsOf("stop_kestrin_keys_recording")).toHaveLength(1);
    expect(written()).toEqual([{ id: "transcribe", binding: "option+space" }]);
    expect(shell.listenerCount("kestrin-keys-event")).toBe(0);
  });

  it("Secure Input blocking the hook is explained with a way to fix it; nothing is recorded", async () => {
    await hookPage();
    const opened: unknown[] = [];
    shell
      .on("start_kestrin_keys_recording", () => Promise.reject("secure-input-active: held by Terminal"))
      .on("plugin:opener|open_url", ({ url }) => void opened.push(url));
    fireEvent.click(box());
    await settle();
    const [title, options] = errorToast.mock.calls[0] as [string, { action: { label: string; callback(): void } }];
    expect(title).toBe(
      "Can't record shortcuts right now — macOS Secure Input is blocking key events. Resolve the Secure Input warning first.",
    );
    expect(options.action.label).toBe("How to fix");
    options.action.callback();
    await settle();
    expect(opened).toEqual([SECURE_INPUT_HELP_URL]);
    expect(box().textContent).toBe("Option + Space");
    expect(shell.listenerCount("kestrin-keys-event")).toBe(0);
  });

  it("any other start failure names the reason", async () => {
    await hookPage();
    shell.on("start_kestrin_keys_recording", () => Promise.reject("hook not running"));
    fireEvent.click(box());
    await settle();
    expect(errorToast).toHaveBeenCalledWith("Failed to set shortcut: hook not running");
  });

  it("leaving the page while recording stops the hook", async () => {
    await hookPage();
    fireEvent.click(box());
    await settle();
    cleanup();
    await settle();
    expect(shell.callsOf("stop_kestrin_keys_recording")).toHaveLength(1);
    expect(shell.listenerCount("kestrin-keys-event")).toBe(0);
  });
});

describe("row", () => {
  it("the reset button restores the default through the core and reloads", async () => {
    await page();
    shell.on("reset_binding", () => ({ success: true, binding: null, error: null }));
    shell.on("get_app_settings", () => record({ bindings: { transcribe: binding("transcribe", "ctrl+space") } }));
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await settle();
    expect(shell.callsOf("reset_binding")).toEqual([{ id: "transcribe" }]);
    expect(box().textContent).not.toBe("Option + Space");
    expect(screen.getByRole("button", { name: "Ctrl + Space" })).toBeTruthy();
  });

  const held = {
    binding_id: "transcribe",
    shortcut: "option+space",
    reason: "Failed to register hotkey: Another application already holds the shortcut 'option+space'",
  };

  it("a refused shortcut is named on its row, and one click moves it to a free combination", async () => {
    await page();
    let clashes = [held];
    shell.on("get_shortcut_clashes", () => clashes);
    shell.emit("shortcut-clashes-changed", null);
    await settle();
    expect(screen.getByText(`Not registered: ${held.reason}`)).toBeTruthy();
    const success = vi.spyOn(toast, "success").mockImplementation(() => {});
    shell.on("change_to_free_binding", ({ id }) => {
      clashes = [];
      return { success: true, binding: binding(id as string, "ctrl+shift+space"), error: null };
    });
    shell.on("get_app_settings", () => record({ bindings: { transcribe: binding("transcribe", "ctrl+shift+space") } }));
    fireEvent.click(screen.getByRole("button", { name: "Use a free shortcut" }));
    await settle();
    shell.emit("shortcut-clashes-changed", null);
    await settle();
    expect(shell.callsOf("change_to_free_binding")).toEqual([{ id: "transcribe" }]);
    expect(success.mock.calls).toEqual([["Dictation shortcut is now Ctrl + Shift + Space"]]);
    expect(screen.getByRole("button", { name: "Ctrl + Shift + Space" })).toBeTruthy();
    expect(screen.queryByText(`Not registered: ${held.reason}`)).toBeNull();
  });

  it("a shortcut the desktop took without keys says where to bind them, and offers no combination", async () => {
    await page();
    shell.on("get_shortcut_clashes", () => [
      {
        ...held,
        reason: "the desktop bound no keys",
        kind: "keys_left_to_desktop",
        desktop_entry: "quorvel_transcribe",
        command: "quorvel --toggle-transcription",
      },
    ]);
    shell.emit("shortcut-clashes-changed", null);
    await settle();
    expect(
      screen.getByText(
        "No keys: bind them in System Settings → Shortcuts → quorvel_transcribe, or bind quorvel --toggle-transcription",
      ),
    ).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Use a free shortcut" })).toBeNull();
  });

  it.each([
    [
      "the default taken: another combination, and said so",
      { success: true, binding: binding("transcribe", "ctrl+shift+space"), error: null },
      "ctrl+shift+space",
      [["warning", "The default shortcut is taken; Dictation shortcut is now Ctrl + Shift + Space"]],
    ],
    ["the default free: nothing to say", { success: true, binding: binding("transcribe", "ctrl+alt+space"), error: null }, "ctrl+alt+space", []],
    [
      "a refusal is shown, not ignored",
      { success: false, binding: null, error: "Failed to register shortcut: held" },
      "option+space",
      [["error", "The shortcut could not be reset: Failed to register shortcut: held"]],
    ],
  ])("reset with %s", async (_name, reply, shown, toasts) => {
    shell = await loadSettingsPage(record(), { bindings: { transcribe: binding("transcribe", "ctrl+alt+space") } });
    draw(<ShortcutInput bindingId="transcribe" />);
    await settle();
    const said: string[][] = [];
    vi.spyOn(toast, "warning").mockImplementation((title) => void said.push(["warning", title]));
    errorToast.mockImplementation((title: unknown) => void said.push(["error", String(title)]));
    shell.on("reset_binding", () => reply);
    shell.on("get_app_settings", () => record({ bindings: { transcribe: binding("transcribe", shown) } }));
    fireEvent.click(screen.getByRole("button", { name: "Reset" }));
    await settle();
    expect(said).toEqual(toasts);
    expect(box().textContent).toBe(formatBinding(shown));
  });

  it.each([
    ["an unknown binding id", record(), "transcribe_with_post_process", "Shortcut not found"],
    ["no bindings at all", { bindings: {} }, "transcribe", "Configure keyboard shortcuts to trigger speech-to-text recording"],
  ])("%s shows a placeholder row that cannot be edited", async (_name, settings, id, description) => {
    shell = await loadSettingsPage(settings);
    draw(<ShortcutInput bindingId={id} descriptionMode="inline" />);
    await settle();
    expect(screen.getByText("Quorvel Shortcuts")).toBeTruthy();
    expect(screen.getByText(description)).toBeTruthy();
    expect(screen.getByText("No shortcuts configured")).toBeTruthy();
    expect(screen.queryAllByRole("button")).toEqual([]);
  });

  it("falls back to the binding's own name without a catalogue entry", async () => {
    shell = await loadSettingsPage({ bindings: { paste_last: binding("paste_last", "ctrl+shift+v") } });
    draw(<ShortcutInput bindingId="paste_last" descriptionMode="inline" />);
    await settle();
    expect(screen.getByText("paste_last name")).toBeTruthy();
    expect(screen.getByText("paste_last description")).toBeTruthy();
  });
});
