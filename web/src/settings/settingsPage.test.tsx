import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../bindings";
import i18n from "../i18n";
import { settingsStore } from "../store/useSettings";
import type { FakeShell } from "../testing/fakeShell";
import { binding, draw, loadSettingsPage, settle } from "../testing/settingsKit";
import { GeneralTab } from "./GeneralTab";
import { pasteMethodOptions } from "./PasteMethodSelector";
import { activeSettingsTab, SettingsPage, visibleSettingsTabs } from "./SettingsPage";

afterEach(async () => {
  cleanup();
  vi.restoreAllMocks();
  await i18n.changeLanguage("en");
});

const bindings = { transcribe: binding("transcribe", "option+space"), cancel: binding("cancel", "esc") };
let shell: FakeShell;

describe("tab frame", () => {
  it.each([
    ["general", false, "general"],
    ["privacy", false, "privacy"],
    ["developer", false, "general"],
    ["developer", true, "developer"],
    ["", false, "general"],
    ["bogus", true, "general"],
  ])("requested %j with debug %s shows %s", (requested, debug, shown) => {
    expect(activeSettingsTab(requested, debug)).toBe(shown);
  });

  it("lists the developer tab only in debug mode", () => {
    expect(visibleSettingsTabs(false)).toEqual(["general", "engine", "privacy", "about"]);
    expect(visibleSettingsTabs(true)).toEqual(["general", "engine", "privacy", "about", "developer"]);
  });

  function Page({ tab, onTabChange = () => {} }: { tab: string; onTabChange?: (tab: string) => void }) {
    return <SettingsPage tab={tab} onTabChange={onTabChange} onOpenAccount={() => {}} onOpenModels={() => {}} />;
  }

  const tabLabels = () => within(screen.getByRole("navigation")).getAllByRole("button").map((b) => b.textContent);
  const current = () => within(screen.getByRole("navigation")).getByRole("button", { current: "page" }).textContent;

  it("follows debug mode at once while the developer tab stays requested", async () => {
    shell = await loadSettingsPage({ bindings, debug_mode: true });
    draw(<Page tab="developer" />);
    await settle();
    expect(tabLabels()).toEqual(["General", "Speech & cleanup", "Privacy", "About", "Developer"]);
    expect(current()).toBe("Developer");
    act(() => settingsStore.setState((s) => ({ settings: { ...s.settings, debug_mode: false } })));
    expect(tabLabels()).toEqual(["General", "Speech & cleanup", "Privacy", "About"]);
    expect(current()).toBe("General");
    expect(screen.getByText("Hotkey & microphone")).toBeTruthy();
    act(() => settingsStore.setState((s) => ({ settings: { ...s.settings, debug_mode: true } })));
    expect(current()).toBe("Developer");
  });

  it("a click requests the tab; the page shows what it is given", async () => {
    shell = await loadSettingsPage({ bindings });
    const requested: string[] = [];
    draw(<Page tab="general" onTabChange={(tab) => requested.push(tab)} />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Privacy" }));
    expect(requested).toEqual(["privacy"]);
    expect(current()).toBe("General");
  });
});

async function general(record: AppSettings, defaults: AppSettings = {}) {
  shell = await loadSettingsPage({ bindings, ...record }, defaults);
  draw(<GeneralTab />);
  await settle();
}

const dropdown = (label: string) => screen.getByRole("button", { name: label });
const options = () => screen.getAllByRole("option").map((o) => o.textContent);

describe("general tab", () => {
  it("shows its three groups in order with the rows' stored values and fallbacks", async () => {
    await general({});
    const headings = screen.getAllByRole("heading").map((h) => h.textContent);
    expect(headings).toEqual(["Hotkey & microphone", "Text insertion", "Startup & appearance"]);
    const switches = screen.getAllByRole("switch").map((s) => s.getAttribute("aria-checked"));
    // auto paste on, trailing space off, autostart off, start hidden off, tray icon on
    expect(switches).toEqual(["true", "false", "false", "false", "true"]);
    for (const shown of ["Hold or tap", "Live", "Bottom", "English (English)", "System", "Option + Space", "Esc"]) {
      expect(screen.getAllByRole("button", { name: shown }).length).toBeGreaterThan(0);
    }
  });

  it("tells where the desktop offers no global shortcuts what to bind instead, and nothing otherwise", async () => {
    await general({});
    expect(screen.queryByRole("status")).toBeNull();
    cleanup();
    const notice = 'This desktop offers applications no global shortcuts. Bind the commands "quorvel --cancel" …';
    shell = await loadSettingsPage({ bindings });
    shell.on("get_system_shortcuts_notice", () => notice);
    draw(<GeneralTab />);
    await settle();
    expect(screen.getByRole("status").textContent).toBe(notice);
    // The shortcut rows stay, for a later start on a desktop that offers them.
    expect(screen.getAllByRole("button", { name: "Option + Space" }).length).toBeGreaterThan(0);
  });

  it("lists System default and the devices, and writes the default as \"default\"", async () => {
    await general({ selected_microphone: "USB Mic" });
    shell.on("get_available_microphones", () => [
      { index: "0", name: "default", is_default: true },
      { index: "1", name: "USB Mic", is_default: false },
      { index: "2", name: "Headset", is_default: false },
    ]);
    shell.on("set_selected_microphone", () => null);
    await act(() => settingsStore.getState().refreshAudioDevices());
    fireEvent.click(dropdown("USB Mic"));
    await settle();
    expect(options()).toEqual(["System default", "USB Mic", "Headset"]);
    expect(shell.callsOf("get_available_microphones").length).toBeGreaterThanOrEqual(2);
    fireEvent.click(screen.getByRole("option", { name: "System default" }));
    await settle();
    expect(shell.callsOf("set_selected_microphone")).toEqual([{ deviceName: "default" }]);
    expect(dropdown("System default")).toBeTruthy();
  });

  it("a stored microphone that is not connected shows the placeholder; reset writes the default setting", async () => {
    await general({ selected_microphone: "Gone Mic" }, { selected_microphone: "Default" });
    shell.on("set_selected_microphone", () => null);
    expect(dropdown("Select microphone...")).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Reset" }).at(-1)!);
    await settle();
    expect(shell.callsOf("set_selected_microphone")).toEqual([{ deviceName: "default" }]);
  });

  it("the microphone drop-down waits for the first device list", async () => {
    shell = await loadSettingsPage({ bindings });
    const devices = shell.defer("get_available_microphones");
    draw(<GeneralTab />);
    await settle();
    expect((dropdown("Loading...") as HTMLButtonElement).disabled).toBe(true);
    devices[0].reject("no audio server");
    await settle();
    expect((dropdown("System default") as HTMLButtonElement).disabled).toBe(false);
  });

  it("the overlay position row goes with the style none and comes back with the stored position", async () => {
    await general({ overlay_style: "none", overlay_position: "top" });
    shell.on("change_overlay_style_setting", () => null);
    expect(screen.queryByText("Overlay Position")).toBeNull();
    fireEvent.click(dropdown("None"));
    fireEvent.click(screen.getByRole("option", { name: "Minimal" }));
    await settle();
    expect(shell.callsOf("change_overlay_style_setting")).toEqual([{ style: "minimal" }]);
    expect(screen.getByText("Overlay Position")).toBeTruthy();
    expect(dropdown("Top")).toBeTruthy();
  });

  it("a stored position other than top shows bottom", async () => {
    await general({ overlay_position: "middle" as never });
    expect(dropdown("Bottom")).toBeTruthy();
  });

  it("writes auto paste as a dictation flag and shows no writing state for it", async () => {
    await general({});
    const reply = shell.defer("set_orvana_flag");
    const autoPaste = screen.getAllByRole("switch")[0];
    fireEvent.click(autoPaste);
    await settle();
    expect(shell.callsOf("set_orvana_flag")).toEqual([{ name: "auto_paste", value: false }]);
    expect(screen.queryByRole("status")).toBeNull();
    reply[0].resolve(null);
    const trailing = screen.getAllByRole("switch")[1];
    shell.defer("change_append_trailing_space_setting");
    fireEvent.click(trailing);
    await settle();
    expect(screen.getByRole("status")).toBeTruthy();
    expect((screen.getAllByRole("switch")[1] as HTMLButtonElement).disabled).toBe(true);
  });

  it.each([
    ["autostart_enabled", 2, "change_autostart_setting", { enabled: true }],
    ["start_hidden", 3, "change_start_hidden_setting", { enabled: true }],
    ["show_tray_icon", 4, "change_show_tray_icon_setting", { enabled: false }],
  ])("the %s switch writes through %s", async (_key, index, command, args) => {
    await general({});
    shell.on(command, () => null);
    fireEvent.click(screen.getAllByRole("switch")[index]);
    await settle();
    expect(shell.callsOf(command)).toEqual([args]);
  });

  it("the activation menu describes each choice and writes the chosen one", async () => {
    await general({ shortcut_activation: "toggle" });
    shell.on("change_shortcut_activation_setting", () => null);
    fireEvent.click(dropdown("Tap only"));
    expect(options()).toEqual([
      "Hold or tapHold to talk and let go to insert, or tap once to talk hands-free and tap again to finish.",
      "Hold onlyTalk while you hold the shortcut; let go to insert.",
      "Tap onlyTap to start, tap again to finish.",
    ]);
    fireEvent.click(screen.getByRole("option", { name: /Hold only/ }));
    await settle();
    expect(shell.callsOf("change_shortcut_activation_setting")).toEqual([{ activation: "push_to_talk" }]);
  });

  it("the language menu names each language natively and in English", async () => {
    await general({});
    fireEvent.click(dropdown("English (English)"));
    expect(options()).toEqual(["English (English)", "简体中文 (Simplified Chinese)"]);
  });
});

describe("paste methods", () => {
  const t = i18n.getFixedT("en");
  const shown = (stored: string, platform: string) =>
    pasteMethodOptions(stored as never, platform, t).map((o) => `${o.value}:${o.label}${o.disabled ? " (disabled)" : ""}`);

  it.each([
    ["ctrl_v", "macos", ["ctrl_v:Clipboard (Cmd+V)", "none:None"]],
    ["direct", "macos", ["ctrl_v:Clipboard (Cmd+V)", "direct:Direct (disabled)", "none:None"]],
    [
      "ctrl_v",
      "linux",
      ["ctrl_v:Clipboard (Ctrl+V)", "ctrl_shift_v:Clipboard (Ctrl+Shift+V)", "shift_insert:Clipboard (Shift+Insert)", "none:None"],
    ],
  ])("stored %s on %s offers %j", (stored, platform, expected) => {
    expect(shown(stored, platform)).toEqual(expected);
  });

  it("a stored direct method is selected but cannot be chosen again; another choice removes it", async () => {
    await general({ paste_method: "direct" });
    shell.on("change_paste_method_setting", () => null);
    fireEvent.click(dropdown("Direct"));
    fireEvent.click(screen.getByRole("option", { name: "Direct" }));
    expect(shell.callsOf("change_paste_method_setting")).toEqual([]);
    fireEvent.click(screen.getByRole("option", { name: "None" }));
    await settle();
    expect(shell.callsOf("change_paste_method_setting")).toEqual([{ method: "none" }]);
    fireEvent.click(dropdown("None"));
    expect(options()).not.toContain("Direct");
  });
});
