import { commands, invoke, type Transport } from "../bindings";
import { openUrl } from "../foundation/platform";

/** An update the updater plugin found: its handle and the version it brings. */
export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** What the update store asks of the shell. */
export interface UpdateShell {
  check(): Promise<FoundUpdate | null>;
  /** Downloads and verifies the update; resolves to the handle of the downloaded bytes. */
  download(update: FoundUpdate, onEvent: (event: DownloadEvent) => void): Promise<number>;
  install(update: FoundUpdate, bytes: number): Promise<void>;
  restart(): Promise<void>;
  openUrl(url: string): Promise<void>;
  isPortable(): Promise<boolean>;
  setUpdateReady(version: string): Promise<void>;
}

// The download's progress comes back through a page callback of the shell's transport.
function shellTransport(): Transport {
  const shell = (globalThis as { __QUORVEL_IPC__?: Transport }).__QUORVEL_IPC__;
  if (!shell) throw new Error("the shell's page transport is not available");
  return shell;
}

/** The shell's updater, process and opener plugins and the core's update commands. */
export const updateShell: UpdateShell = {
  check: () => invoke<FoundUpdate | null>("plugin:updater|check"),
  async download(update, onEvent) {
    const transport = shellTransport();
    const callback = transport.transformCallback(onEvent as (event: never) => void);
    try {
      return await invoke<number>("plugin:updater|download", { rid: update.rid, onEvent: callback });
    } finally {
      transport.unregisterCallback(callback);
    }
  },
  install: (update, bytes) => invoke<void>("plugin:updater|install", { rid: update.rid, bytesRid: bytes }),
  restart: () => invoke<void>("plugin:process|restart"),
  openUrl,
  isPortable: () => commands.isPortable(),
  setUpdateReady: (version) => commands.setUpdateReady(version),
};
