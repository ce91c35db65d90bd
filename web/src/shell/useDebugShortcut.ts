import { useEffect } from "react";
import type { StoreApi } from "zustand/vanilla";
import type { SettingsStore } from "../store/settingsStore";

/** Ctrl or Cmd with Shift and D. */
export function isDebugShortcut(event: KeyboardEvent): boolean {
  return event.shiftKey && (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "d";
}

/** Takes the debug shortcut from the whole window and flips `debug_mode` with it. */
export function useDebugShortcut(settings: StoreApi<SettingsStore>): void {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isDebugShortcut(event)) return;
      event.preventDefault();
      const state = settings.getState();
      void state.updateSetting("debug_mode", !(state.settings?.debug_mode ?? false));
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [settings]);
}
