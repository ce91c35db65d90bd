import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { I18nextProvider } from "react-i18next";
import { act } from "react";
import type { AppSettings, ShortcutBinding } from "../bindings";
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
