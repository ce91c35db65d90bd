import type { StoreApi } from "zustand/vanilla";
import { listen, type UnlistenFn } from "../bindings";
import type { SettingsStore } from "../store/settingsStore";
import type { UpdateState } from "./updateStore";

export const FIRST_CHECK_DELAY_MS = 10_000;
export const CHECK_INTERVAL_MS = 6 * 60 * 60 * 1000;

/** Automatic checks run while the settings have loaded, the lock is known to be off and checks are on. */
export function automaticChecksEnabled(settings: SettingsStore): boolean {
  return !settings.isLoading && settings.updateChecksLocked === false && settings.settings?.update_checks_enabled === true;
}

// Ends a subscription that may still be on its way.
function subscription(start: Promise<UnlistenFn>): () => void {
  let stopped = false;
  let stop: UnlistenFn | undefined;
  void start.then(
    (unlisten) => (stopped ? unlisten() : (stop = unlisten)),
    (error: unknown) => console.warn("Failed to listen for update events:", error),
  );
  return () => {
    stopped = true;
    stop?.();
  };
}

/**
 * Starts the page's update timers and listeners: while automatic checks are enabled, a check 10 s
 * after each enabling, then every 6 h, and the tray's `check-for-updates`; `install-update` for
 * the life of the page. Returns the function that stops them all.
 */
export function startUpdateChecks(updates: StoreApi<UpdateState>, settings: StoreApi<SettingsStore>): () => void {
  const stopInstall = subscription(listen("install-update", () => void updates.getState().install()));
  let running: (() => void) | null = null;

  const enable = () => {
    const first = setTimeout(() => void updates.getState().check(false), FIRST_CHECK_DELAY_MS);
    const periodic = setInterval(() => void updates.getState().check(false), CHECK_INTERVAL_MS);
    const stopTray = subscription(listen("check-for-updates", () => void updates.getState().check(true)));
    return () => {
      clearTimeout(first);
      clearInterval(periodic);
      stopTray();
    };
  };
  const follow = (state: SettingsStore) => {
    const wanted = automaticChecksEnabled(state);
    if (wanted && !running) running = enable();
    else if (!wanted && running) {
      running();
      running = null;
    }
  };

  follow(settings.getState());
  const unsubscribe = settings.subscribe(follow);
  return () => {
    unsubscribe();
    running?.();
    running = null;
    stopInstall();
  };
}
