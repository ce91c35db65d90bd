import { createStore, type StoreApi } from "zustand/vanilla";
import type { FoundUpdate, UpdateShell } from "./updaterPlugin";

export type UpdatePhase = "idle" | "checking" | "downloading" | "ready" | "manual" | "installing";

export const UP_TO_DATE_MS = 4_000;

export interface UpdateState {
  phase: UpdatePhase;
  version: string | null;
  progress: number;
  /** Set for a while after a check the user started found no update. */
  upToDate: boolean;
  check(manual: boolean): Promise<void>;
  install(): Promise<void>;
}

/** The user-facing messages of the store, translated by the page. */
export interface UpdateMessages {
  readyToInstall(version: string): void;
  downloading(version: string): void;
  checkFailed(error: unknown): void;
  downloadFailed(error: unknown): void;
  installFailed(error: unknown): void;
}

export interface UpdateStoreOptions {
  shell: UpdateShell;
  messages: UpdateMessages;
  /** Where a portable installation fetches the update by hand. */
  siteUrl: string;
}

/** Makes one update store; the main page keeps a single instance, tests make their own. */
export function createUpdateStore({ shell, messages, siteUrl }: UpdateStoreOptions): StoreApi<UpdateState> {
  let pending: { update: FoundUpdate; bytes: number } | null = null;
  let manualUrl = siteUrl;
  let upToDateTimer: ReturnType<typeof setTimeout> | undefined;

  return createStore<UpdateState>()((set, get) => ({
    phase: "idle",
    version: null,
    progress: 0,
    upToDate: false,

    async check(manual) {
      const { phase, version } = get();
      if (phase === "ready" || phase === "manual") {
        if (manual && version) messages.readyToInstall(version);
        return;
      }
      if (phase !== "idle") return;
      clearTimeout(upToDateTimer);
      set({ phase: "checking", upToDate: false });

      let update: FoundUpdate | null;
      try {
        update = await shell.check();
      } catch (error) {
        console.warn("Update check failed:", error);
        set({ phase: "idle" });
        if (manual) messages.checkFailed(error);
        return;
      }
      if (!update) {
        set({ phase: "idle", upToDate: manual });
        if (manual) upToDateTimer = setTimeout(() => set({ upToDate: false }), UP_TO_DATE_MS);
        return;
      }

      const portable = await shell.isPortable().catch(() => false);
      if (portable) {
        manualUrl = siteUrl;
        set({ phase: "manual", version: update.version });
        return;
      }

      set({ phase: "downloading", version: update.version, progress: 0 });
      if (manual) messages.downloading(update.version);
      let total = 0;
      let downloaded = 0;
      let bytes: number;
      try {
        bytes = await shell.download(update, (event) => {
          if (event.event === "Started") {
            total = event.data.contentLength ?? 0;
          } else if (event.event === "Progress") {
            downloaded += event.data.chunkLength;
            if (total > 0) set({ progress: Math.min(100, (downloaded / total) * 100) });
          }
        });
      } catch (error) {
        console.warn("Update download failed:", error);
        set({ phase: "idle", version: null });
        if (manual) messages.downloadFailed(error);
        return;
      }
      pending = { update, bytes };
      set({ phase: "ready", progress: 100 });
      void shell.setUpdateReady(update.version).catch(() => undefined);
    },

    async install() {
      const { phase } = get();
      if (phase === "manual") {
        await shell.openUrl(manualUrl).catch((error: unknown) => console.warn("Failed to open the download page:", error));
        return;
      }
      if (phase !== "ready" || !pending) return;
      set({ phase: "installing" });
      try {
        await shell.install(pending.update, pending.bytes);
        await shell.restart();
      } catch (error) {
        console.error("Update install failed:", error);
        set({ phase: "ready" });
        messages.installFailed(error);
      }
    },
  }));
}
