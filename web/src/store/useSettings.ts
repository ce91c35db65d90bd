import { useEffect } from "react";
import { useStore } from "zustand";
import { createSettingsStore, type SettingsStore } from "./settingsStore";

/** The main page's one settings store. */
export const settingsStore = createSettingsStore();

/** The store for a view; the first view that finds it loading starts its initialisation. */
export function useSettings(): SettingsStore & { audioFeedbackEnabled: boolean } {
  const state = useStore(settingsStore);
  useEffect(() => {
    if (state.isLoading) void state.initialize();
  }, [state]);
  return { ...state, audioFeedbackEnabled: state.settings?.audio_feedback ?? false };
}
