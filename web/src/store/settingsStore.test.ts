import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../bindings";
import { FakeShell, flush, installFakeShell } from "../testing/fakeShell";
import { createSettingsStore } from "./settingsStore";

const stored: AppSettings = {
  theme: "light",
  audio_feedback: false,
  selected_microphone: "USB Mic",
  bindings: {
    transcribe: { id: "transcribe", name: "Transcribe", description: "", default_binding: "ctrl+space", current_binding: "alt+space" },
  } as AppSettings["bindings"],
};

let shell: FakeShell;
let warn: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = installFakeShell();
  shell.on("get_app_settings", () => structuredClone(stored));
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
  error = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function loadedStore() {
  const store = createSettingsStore();
  await store.getState().refreshSettings();
  return store;
}

describe("updateSetting", () => {
  it("shows the value at once, sends the command and keeps it on success", async () => {
    const store = await loadedStore();
    const [reply] = [shell.defer("change_theme_setting")];
    const write = store.getState().updateSetting("theme", "dark");
    expect(store.getState().settings?.theme).toBe("dark");
    expect(store.getState().isUpdatingKey("theme")).toBe(true);
    await flush();
    reply[0].resolve(null);
    await write;
    expect(shell.callsOf("change_theme_setting")).toEqual([{ theme: "dark" }]);
    expect(store.getState().settings?.theme).toBe("dark");
    expect(store.getState().isUpdatingKey("theme")).toBe(false);
  });

  it("puts back only the failed key when the command answers an error", async () => {
    const store = await loadedStore();
    const theme = shell.defer("change_theme_setting");
    shell.on("change_audio_feedback_setting", () => null);
    const write = store.getState().updateSetting("theme", "dark");
    await store.getState().updateSetting("audio_feedback", true);
    await flush();
    theme[0].reject("store is read-only");
    await write;
    expect(store.getState().settings?.theme).toBe("light");
    expect(store.getState().settings?.audio_feedback).toBe(true);
    expect(error).toHaveBeenCalledWith("Failed to update setting theme:", "store is read-only");
  });

  it("treats a failed call like an error reply", async () => {
    const store = await loadedStore();
    shell.on("change_theme_setting", () => {
      throw new Error("transport closed");
    });
    await store.getState().updateSetting("theme", "dark");
    expect(store.getState().settings?.theme).toBe("light");
  });

  it("changes nothing locally before the settings are loaded, even on success", async () => {
    const store = createSettingsStore();
    shell.on("change_theme_setting", () => null);
    await store.getState().updateSetting("theme", "dark");
    expect(store.getState().settings).toBeNull();
    expect(shell.callsOf("change_theme_setting")).toEqual([{ theme: "dark" }]);
  });

  it.each([
    ["selected_microphone", "Default", "set_selected_microphone", { deviceName: "default" }],
    ["selected_microphone", "USB Mic", "set_selected_microphone", { deviceName: "USB Mic" }],
    ["selected_output_device", null, "set_selected_output_device", { deviceName: "default" }],
    ["clamshell_microphone", "Default", "set_clamshell_microphone", { deviceName: "default" }],
    ["selected_channel", null, "set_selected_channel", { channel: null }],
    ["selected_channel", 2, "set_selected_channel", { channel: 2 }],
    ["always_on_microphone", true, "update_microphone_mode", { alwaysOn: true }],
    ["custom_words", ["Quorvel", "Kestrin"], "update_custom_words", { words: ["Quorvel", "Kestrin"] }],
    ["keep_recordings", true, "set_orvana_flag", { name: "keep_recordings", value: true }],
    ["vad_backend", "earshot", "change_vad_backend_setting", { backend: "earshot" }],
  ] as const)("%s = %j sends %s %j", async (key, value, command, args) => {
    const store = await loadedStore();
    shell.on(command, () => null);
    await store.getState().updateSetting(key as keyof AppSettings, value as never);
    expect(shell.callsOf(command)).toEqual([args]);
  });

  it.each(["bindings", "selected_model"] as const)("%s keeps the local change without a command or log", async (key) => {
    const store = await loadedStore();
    await store.getState().updateSetting(key, (key === "bindings" ? {} : "small") as never);
    expect(store.getState().settings?.[key]).toEqual(key === "bindings" ? {} : "small");
    expect(shell.calls.filter((c) => c.command !== "get_app_settings")).toEqual([]);
    expect(warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it("warns about a key without a command and keeps the local change", async () => {
    const store = await loadedStore();
    await store.getState().updateSetting("foo" as keyof AppSettings, 1 as never);
    expect(warn).toHaveBeenCalledWith("No handler for setting: foo");
    expect((store.getState().settings as Record<string, unknown>).foo).toBe(1);
  });

  it("overlapping writes: an older failure does not undo a newer value, and the key stays busy", async () => {
    const store = await loadedStore();
    const replies = shell.defer("change_theme_setting");
    const first = store.getState().updateSetting("theme", "dark");
    const second = store.getState().updateSetting("theme", "system");
    await flush();
    replies[0].reject("busy");
    await first;
    expect(store.getState().settings?.theme).toBe("system");
    expect(store.getState().isUpdatingKey("theme")).toBe(true);
    replies[1].reject("busy");
    await second;
    expect(store.getState().settings?.theme).toBe("dark");
    expect(store.getState().isUpdatingKey("theme")).toBe(false);
  });

  it("resetSetting writes the default value, and nothing without defaults", async () => {
    const store = await loadedStore();
    shell.on("change_theme_setting", () => null);
    await store.getState().resetSetting("theme");
    expect(shell.callsOf("change_theme_setting")).toEqual([]);
    shell.on("get_default_settings", () => ({ theme: "system" }));
    await store.getState().loadDefaultSettings();
    await store.getState().resetSetting("theme");
    expect(shell.callsOf("change_theme_setting")).toEqual([{ theme: "system" }]);
  });
});

describe("refreshSettings", () => {
  it("fills the four device defaults and ends loading", async () => {
    shell.on("get_app_settings", () => ({ theme: "dark" }));
    const store = createSettingsStore();
    expect(store.getState().isLoading).toBe(true);
    await store.getState().refreshSettings();
    expect(store.getState().settings).toEqual({
      theme: "dark",
      always_on_microphone: false,
      selected_microphone: "Default",
      clamshell_microphone: "Default",
      selected_output_device: "Default",
    });
    expect(store.getState().isLoading).toBe(false);
  });

  it("a failed read ends loading and keeps the previous record", async () => {
    const store = await loadedStore();
    shell.on("get_app_settings", () => {
      throw "store unreadable";
    });
    await store.getState().refreshSettings();
    expect(store.getState().settings?.selected_microphone).toBe("USB Mic");
    expect(error).toHaveBeenCalledWith("Failed to load settings:", "store unreadable");
    const fresh = createSettingsStore();
    await fresh.getState().refreshSettings();
    expect(fresh.getState()).toMatchObject({ settings: null, isLoading: false });
  });
});

describe("updateBinding", () => {
  it.each([
    ["an error reply", () => Promise.reject("taken"), "taken"],
    ["success false without error", () => ({ success: false, binding: null, error: null }), "Failed to update binding"],
    ["success false with error", () => ({ success: false, binding: null, error: "Reserved" }), "Reserved"],
  ])("%s fails, restores the binding and logs", async (_name, reply, message) => {
    const store = await loadedStore();
    shell.on("change_binding", reply);
    const write = store.getState().updateBinding("transcribe", "ctrl+k");
    expect(store.getState().settings?.bindings?.transcribe.current_binding).toBe("ctrl+k");
    expect(store.getState().isUpdatingKey("binding_transcribe")).toBe(true);
    await expect(write).rejects.toThrow(message);
    expect(store.getState().settings?.bindings?.transcribe.current_binding).toBe("alt+space");
    expect(store.getState().isUpdatingKey("binding_transcribe")).toBe(false);
    expect(error).toHaveBeenCalledWith("Failed to update binding transcribe:", message);
  });

  it("resetBinding resets and reads the settings again", async () => {
    const store = await loadedStore();
    shell.on("reset_binding", () => ({ success: true, binding: null, error: null }));
    shell.on("get_app_settings", () => ({ ...stored, theme: "dark" }));
    await store.getState().resetBinding("transcribe");
    expect(shell.callsOf("reset_binding")).toEqual([{ id: "transcribe" }]);
    expect(store.getState().settings?.theme).toBe("dark");
  });
});

describe("device lists", () => {
  it("put the default entry first and do not list a reported default twice", async () => {
    shell.on("get_available_microphones", () => [
      { index: "0", name: "default", is_default: true },
      { index: "1", name: "USB Mic", is_default: false },
      { index: "2", name: "Default", is_default: false },
    ]);
    const store = createSettingsStore();
    await store.getState().refreshAudioDevices();
    expect(store.getState().audioDevices.map((d) => d.index)).toEqual(["default", "1"]);
    expect(store.getState().audioDevices[0]).toEqual({ index: "default", name: "Default", is_default: true });
  });

  it.each([
    ["refreshAudioDevices", "get_available_microphones", "audioDevices", "Failed to load audio devices:"],
    ["refreshOutputDevices", "get_available_output_devices", "outputDevices", "Failed to load output devices:"],
  ] as const)("%s falls back to the default entry alone", async (action, command, field, message) => {
    shell.on(command, () => {
      throw "no audio server";
    });
    const store = createSettingsStore();
    await store.getState()[action]();
    expect(store.getState()[field]).toEqual([{ index: "default", name: "Default", is_default: true }]);
    expect(error).toHaveBeenCalledWith(message, "no audio server");
  });
});

describe("initialize and core events", () => {
  function answerStartup() {
    shell
      .on("get_default_settings", () => ({ theme: "system" }))
      .on("check_custom_sounds", () => ({ start: true, stop: false }))
      .on("is_update_checks_locked", () => {
        throw new Error("no such command");
      })
      .on("is_updater_configured", () => true)
      .on("get_available_microphones", () => [{ index: "3", name: "Headset", is_default: false }]);
  }

  it("loads everything once, then follows settings-changed and model-state-changed", async () => {
    answerStartup();
    const store = createSettingsStore();
    await Promise.all([store.getState().initialize(), store.getState().initialize()]);
    expect(store.getState()).toMatchObject({
      defaultSettings: { theme: "system" },
      customSounds: { start: true, stop: false },
      updateChecksLocked: false,
      updaterConfigured: true,
      isLoading: false,
    });
    expect(shell.listenerCount("settings-changed")).toBe(1);
    expect(shell.callsOf("get_app_settings")).toHaveLength(1);

    shell.emit("settings-changed", { setting: "theme", value: "dark" });
    await flush();
    expect(shell.callsOf("get_app_settings")).toHaveLength(2);
    expect(shell.callsOf("get_available_microphones")).toHaveLength(0);

    shell.emit("settings-changed", { setting: "selected_microphone", value: "Headset" });
    await flush();
    expect(shell.callsOf("get_available_microphones")).toHaveLength(1);
    expect(store.getState().audioDevices.map((d) => d.name)).toEqual(["Default", "Headset"]);

    shell.emit("model-state-changed", { event_type: "loading_completed" });
    await flush();
    expect(shell.callsOf("get_app_settings")).toHaveLength(4);
  });
});

describe("clean-up provider settings", () => {
  it("setPostProcessProvider sets at once, clears the options and refreshes", async () => {
    const store = await loadedStore();
    shell.on("fetch_post_process_models", () => ["a", "b"]);
    expect(await store.getState().fetchPostProcessModels("openai")).toEqual(["a", "b"]);
    shell.on("set_post_process_provider", () => null);
    await store.getState().setPostProcessProvider("openai");
    expect(store.getState().postProcessModelOptions.openai).toEqual([]);
    expect(shell.callsOf("get_app_settings")).toHaveLength(2);
  });

  it("updatePostProcessBaseUrl stops when storing the address fails", async () => {
    const store = await loadedStore();
    shell.on("change_post_process_base_url_setting", () => Promise.reject("bad url"));
    shell.on("change_post_process_model_setting", () => null);
    await store.getState().updatePostProcessBaseUrl("custom", "http://127.0.0.1:9");
    expect(error).toHaveBeenCalledWith("Failed to persist base URL:", "bad url");
    expect(shell.callsOf("change_post_process_model_setting")).toEqual([]);
    expect(store.getState().isUpdatingKey("post_process_base_url:custom")).toBe(false);
  });

  it("updatePostProcessBaseUrl clears the model and the options on success", async () => {
    const store = await loadedStore();
    shell.on("change_post_process_base_url_setting", () => null);
    shell.on("change_post_process_model_setting", () => null);
    await store.getState().updatePostProcessBaseUrl("custom", "http://127.0.0.1:9");
    expect(shell.callsOf("change_post_process_model_setting")).toEqual([{ providerId: "custom", model: "" }]);
    expect(store.getState().postProcessModelOptions.custom).toEqual([]);
  });

  it("fetchPostProcessModels gives an empty list on failure", async () => {
    const store = await loadedStore();
    shell.on("fetch_post_process_models", () => Promise.reject("401"));
    expect(await store.getState().fetchPostProcessModels("openai")).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to fetch models:", "401");
  });
});
