import { createStore, type StoreApi } from "zustand/vanilla";
import { commands, listen, type ModelInfo } from "../bindings";
import { settle } from "../store/outcome";
import { toast } from "../toast/toast";

export interface DownloadProgress {
  model_id: string;
  downloaded: number;
  total: number;
  percentage: number;
}

export interface DownloadStats {
  startTime: number;
  lastUpdate: number;
  /** Bytes at lastUpdate. */
  totalDownloaded: number;
  /** MiB per second, smoothed. */
  speed: number;
}

type IdSet = Record<string, true>;

export interface ModelState {
  models: ModelInfo[];
  currentModel: string;
  downloadingModels: IdSet;
  verifyingModels: IdSet;
  extractingModels: IdSet;
  downloadProgress: Record<string, DownloadProgress>;
  downloadStats: Record<string, DownloadStats>;
  loading: boolean;
  error: string | null;
  initialized: boolean;
  isRescanning: boolean;
}

export interface ModelActions {
  initialize(): Promise<void>;
  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  rescanLocalModels(): Promise<void>;
  selectModel(id: string): Promise<boolean>;
  downloadModel(id: string): Promise<boolean>;
  cancelDownload(id: string): Promise<boolean>;
  deleteModel(id: string): Promise<boolean>;
  getModelInfo(id: string): ModelInfo | undefined;
  isModelDownloading(id: string): boolean;
  isModelVerifying(id: string): boolean;
  isModelExtracting(id: string): boolean;
  getDownloadProgress(id: string): DownloadProgress | undefined;
  setModels(models: ModelInfo[]): void;
  setCurrentModel(id: string): void;
  setError(error: string | null): void;
  setLoading(loading: boolean): void;
}

export type ModelStore = ModelState & ModelActions;

export interface ModelStoreOptions {
  /** Milliseconds of the clock the download speed is measured on. */
  now?: () => number;
}

const MIB = 1024 * 1024;
// Progress closer together than this leaves the speed alone.
const SPEED_INTERVAL_S = 0.5;

function without<T>(record: Record<string, T>, id: string): Record<string, T> {
  if (!(id in record)) return record;
  const { [id]: _dropped, ...rest } = record;
  return rest;
}

function withId(record: IdSet, id: string): IdSet {
  return id in record ? record : { ...record, [id]: true };
}

function text(value: unknown): string {
  return value instanceof Error ? value.message : String(value);
}

/** The stats after a progress payload at `now`. */
export function nextDownloadStats(stats: DownloadStats | undefined, downloaded: number, now: number): DownloadStats {
  if (!stats) return { startTime: now, lastUpdate: now, totalDownloaded: downloaded, speed: 0 };
  const elapsed = (now - stats.lastUpdate) / 1000;
  if (elapsed <= SPEED_INTERVAL_S) return stats;
  const instant = Math.max(0, (downloaded - stats.totalDownloaded) / MIB / elapsed);
  const speed = stats.speed > 0 ? 0.8 * stats.speed + 0.2 * instant : instant;
  return { startTime: stats.startTime, lastUpdate: now, totalDownloaded: downloaded, speed: Math.max(0, speed) };
}

/** Makes one model store; the main page keeps a single instance, tests make their own. */
export function createModelStore(options: ModelStoreOptions = {}): StoreApi<ModelStore> {
  const now = options.now ?? (() => Date.now());
  let initializing: Promise<void> | null = null;

  return createStore<ModelStore>()((set, get) => {
    // The model leaves every download record: a finished, failed or cancelled download.
    const forgetDownload = (id: string): void => {
      set((s) => ({
        downloadingModels: without(s.downloadingModels, id),
        verifyingModels: without(s.verifyingModels, id),
        downloadProgress: without(s.downloadProgress, id),
        downloadStats: without(s.downloadStats, id),
      }));
    };
    const reloadAll = (): void => {
      void get().loadModels();
      void get().loadCurrentModel();
    };

    const subscribe = async (): Promise<void> => {
      await Promise.all([
        listen<DownloadProgress>("model-download-progress", ({ payload }) => {
          set((s) => ({
            downloadProgress: { ...s.downloadProgress, [payload.model_id]: payload },
            downloadStats: {
              ...s.downloadStats,
              [payload.model_id]: nextDownloadStats(s.downloadStats[payload.model_id], payload.downloaded, now()),
            },
          }));
        }),
        listen<string>("model-download-complete", ({ payload }) => {
          forgetDownload(payload);
          void get().loadModels();
        }),
        listen<{ model_id: string; error: string }>("model-download-failed", ({ payload }) => {
          forgetDownload(payload.model_id);
          set({ error: payload.error });
          toast.error(payload.error);
        }),
        listen<string>("model-verification-started", ({ payload }) =>
          set((s) => ({ verifyingModels: withId(s.verifyingModels, payload) })),
        ),
        listen<string>("model-verification-completed", ({ payload }) =>
          set((s) => ({ verifyingModels: without(s.verifyingModels, payload) })),
        ),
        listen<string>("model-extraction-started", ({ payload }) =>
          set((s) => ({ extractingModels: withId(s.extractingModels, payload) })),
        ),
        listen<string>("model-extraction-completed", ({ payload }) => {
          set((s) => ({ extractingModels: without(s.extractingModels, payload) }));
          void get().loadModels();
        }),
        listen<{ model_id: string; error: string }>("model-extraction-failed", ({ payload }) => {
          set((s) => ({
            extractingModels: without(s.extractingModels, payload.model_id),
            error: `Failed to extract model: ${payload.error}`,
          }));
        }),
        listen<string>("model-download-cancelled", ({ payload }) => forgetDownload(payload)),
        listen("model-deleted", reloadAll),
        listen("model-state-changed", reloadAll),
        listen("models-updated", reloadAll),
      ]);
    };

    return {
      models: [],
      currentModel: "",
      downloadingModels: {},
      verifyingModels: {},
      extractingModels: {},
      downloadProgress: {},
      downloadStats: {},
      loading: true,
      error: null,
      initialized: false,
      isRescanning: false,

      initialize() {
        if (get().initialized) return Promise.resolve();
        initializing ??= (async () => {
          await Promise.all([get().loadModels(), get().loadCurrentModel()]);
          await subscribe();
          set({ initialized: true });
        })();
        return initializing;
      },

      async loadModels() {
        const outcome = await settle(() => commands.getAvailableModels());
        if (outcome.ok) {
          const models = outcome.value;
          set((s) => {
            const downloading: IdSet = {};
            for (const id of Object.keys(s.downloadingModels)) {
              const listed = models.find((m) => m.id === id);
              // Kept while the list says it downloads, or while progress for it is known.
              if ((listed && listed.is_downloading) || id in s.downloadProgress) downloading[id] = true;
            }
            for (const model of models) if (model.is_downloading) downloading[model.id] = true;
            return { models, error: null, downloadingModels: downloading, loading: false };
          });
        } else {
          set({ error: `Failed to load models: ${text(outcome.error)}`, loading: false });
        }
      },

      async loadCurrentModel() {
        const outcome = await settle(() => commands.getCurrentModel());
        if (outcome.ok) set({ currentModel: outcome.value });
        else console.error("Failed to load current model:", outcome.error);
      },

      async rescanLocalModels() {
        set({ isRescanning: true });
        const outcome = await settle(() => commands.rescanLocalModels());
        if (!outcome.ok) set({ error: `Failed to rescan models: ${text(outcome.error)}` });
        set({ isRescanning: false });
      },

      async selectModel(id) {
        set({ error: null });
        const outcome = await settle(() => commands.setActiveModel(id));
        if (outcome.ok) {
          set({ currentModel: id });
          return true;
        }
        set({ error: `Failed to switch to model: ${text(outcome.error)}` });
        return false;
      },

      async downloadModel(id) {
        // Asked again while it runs (a second click): the running download keeps its progress.
        if (id in get().downloadingModels) return true;
        set((s) => ({
          error: null,
          downloadingModels: withId(s.downloadingModels, id),
          downloadProgress: { ...s.downloadProgress, [id]: { model_id: id, downloaded: 0, total: 0, percentage: 0 } },
        }));
        const outcome = await settle(() => commands.downloadModel(id));
        if (outcome.ok) return true;
        set((s) => ({
          downloadingModels: without(s.downloadingModels, id),
          downloadProgress: without(s.downloadProgress, id),
          downloadStats: without(s.downloadStats, id),
        }));
        return false;
      },

      async cancelDownload(id) {
        set({ error: null });
        const outcome = await settle(() => commands.cancelDownload(id));
        if (!outcome.ok) {
          set({ error: `Failed to cancel download: ${text(outcome.error)}` });
          return false;
        }
        set((s) => ({
          downloadingModels: without(s.downloadingModels, id),
          downloadProgress: without(s.downloadProgress, id),
          downloadStats: without(s.downloadStats, id),
        }));
        await get().loadModels();
        return true;
      },

      async deleteModel(id) {
        set({ error: null });
        const outcome = await settle(() => commands.deleteModel(id));
        if (!outcome.ok) {
          set({ error: `Failed to delete model: ${text(outcome.error)}` });
          return false;
        }
        await Promise.all([get().loadModels(), get().loadCurrentModel()]);
        return true;
      },

      getModelInfo: (id) => get().models.find((m) => m.id === id),
      isModelDownloading: (id) => id in get().downloadingModels,
      isModelVerifying: (id) => id in get().verifyingModels,
      isModelExtracting: (id) => id in get().extractingModels,
      getDownloadProgress: (id) => get().downloadProgress[id],
      setModels: (models) => set({ models }),
      setCurrentModel: (currentModel) => set({ currentModel }),
      setError: (error) => set({ error }),
      setLoading: (loading) => set({ loading }),
    };
  });
}
