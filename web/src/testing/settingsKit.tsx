import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { I18nextProvider } from "react-i18next";
import { act } from "react";
import type { AppSettings, LlmProviderPreset, OrvanaStatus, ShortcutBinding } from "../bindings";
import i18n from "../i18n";
import { DEFAULT_DEVICE } from "../store/settingsStore";
import { settingsStore } from "../store/useSettings";
import { flush, installFakeShell, type FakeShell } from "./fakeShell";

/** A shortcut binding record as the core sends it. */
export function binding(id: string, current: string, defaults = current): ShortcutBinding {
  return { id, name: `${id} name`, description: `${id} description`, default_binding: defaults, current_binding: current };
}

/**
 * A fake shell whose core holds `record`, with the page's main settings store loaded from it
 * afresh; the calls the store makes while it loads are not recorded.
 */
export async function loadSettingsPage(record: AppSettings, defaults: AppSettings = {}): Promise<FakeShell> {
  const shell = installFakeShell()
    .on("get_app_settings", () => structuredClone(record))
    .on("get_default_settings", () => structuredClone(defaults))
    .on("check_custom_sounds", () => ({ start: false, stop: false }))
    .on("is_update_checks_locked", () => false)
    .on("is_updater_configured", () => true)
    .on("get_system_shortcuts_notice", () => null)
    .on("get_shortcut_clashes", () => [])
    .on("get_available_microphones", () => []);
  settingsStore.setState({
    settings: null,
    defaultSettings: null,
    isLoading: true,
    isUpdating: {},
    audioDevices: [DEFAULT_DEVICE],
    postProcessModelOptions: {},
    updateChecksLocked: null,
  });
  await settingsStore.getState().loadDefaultSettings();
  await settingsStore.getState().refreshSettings();
  shell.calls.length = 0;
  return shell;
}

export function draw(element: ReactElement) {
  return render(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);
}

/** Lets the page's pending replies and re-renders run. */
export async function settle(): Promise<void> {
  await act(flush);
}

/** Clean-up presets as the core lists them: a keyed provider and the custom address. */
export const presets: LlmProviderPreset[] = [
  {
    id: "groq",
    label: "Groq",
    base_url: "https://api.groq.com/openai/v1",
    api_style: "open_ai_compatible",
    default_model: "llama-3.1-8b-instant",
    reasoning_effort: null,
    supports_temperature: true,
    env_var: null,
    base_url_editable: false,
  },
  {
    id: "custom",
    label: "Custom (OpenAI-compatible)",
    base_url: "http://localhost:11434/v1",
    api_style: "open_ai_compatible",
    default_model: "",
    reasoning_effort: null,
    supports_temperature: true,
    env_var: null,
    base_url_editable: true,
  },
];

export function orvanaStatus(extra: Partial<OrvanaStatus> = {}): OrvanaStatus {
  return {
    speech_provider: "soniox",
    speech_key_set: false,
    cleanup_enabled: true,
    cleanup_mode: "clear",
    llm_provider_id: "groq",
    llm_model: "",
    llm_key_set: false,
    llm_presets: presets,
    metrics_file: "/home/user/.local/share/app.quorvel.desktop/metrics/sessions.jsonl",
    privacy_notice_version: 2,
    groq_fallback_available: false,
    signed_in: false,
    keychain_unavailable: null,
    ...extra,
  };
}
