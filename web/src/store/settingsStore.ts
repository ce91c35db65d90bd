import { createStore, type StoreApi } from "zustand/vanilla";
import {
  commands,
  listen,
  type AppSettings,
  type AudioDevice,
  type BindingResponse,
  type CustomSounds,
  type Result,
  type ShortcutBinding,
} from "../bindings";
import { toast } from "../toast/toast";
import { settle } from "./outcome";
import { keysWrittenElsewhere, settingWriters } from "./settingCommands";

type SettingKey = keyof AppSettings;

export interface SettingsState {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  postProcessModelOptions: Record<string, string[]>;
  updateChecksLocked: boolean | null;
  /** Whether this build names an update host and release key; without them checks stay locked. */
  updaterConfigured: boolean | null;
}

export interface SettingsActions {
  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  getSetting<K extends SettingKey>(key: K): AppSettings[K] | undefined;
  isUpdatingKey(key: string): boolean;
  updateSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<void>;
  resetSetting(key: SettingKey): Promise<void>;
  updateBinding(id: string, binding: string): Promise<void>;
  /** Resolves with the shortcut the core took (a free one where the default is taken); rejects when it refused. */
  resetBinding(id: string): Promise<string | null>;
  /** Moves the binding to a combination the desktop leaves free; resolves with it, rejects when none is. */
  changeToFreeBinding(id: string): Promise<string>;
  setPostProcessProvider(id: string): Promise<void>;
  updatePostProcessBaseUrl(id: string, url: string): Promise<void>;
  updatePostProcessApiKey(id: string, key: string): Promise<void>;
  updatePostProcessModel(id: string, model: string): Promise<void>;
  fetchPostProcessModels(id: string): Promise<string[]>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  playTestSound(kind: string): Promise<void>;
  checkCustomSounds(): Promise<void>;
  loadDefaultSettings(): Promise<void>;
  loadUpdateChecksLocked(): Promise<void>;
}

export type SettingsStore = SettingsState & SettingsActions;

export const DEFAULT_DEVICE: AudioDevice = { index: "default", name: "Default", is_default: true };

function withDefaultDevice(reported: AudioDevice[]): AudioDevice[] {
  return [DEFAULT_DEVICE, ...reported.filter((d) => d.name !== "Default" && d.name !== "default")];
}

function withFieldDefaults(record: AppSettings): AppSettings {
  return {
    ...record,
    always_on_microphone: record.always_on_microphone ?? false,
    selected_microphone: record.selected_microphone ?? "Default",
    clamshell_microphone: record.clamshell_microphone ?? "Default",
    selected_output_device: record.selected_output_device ?? "Default",
  };
}

function bindingFailure(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

/** Makes one settings store; the page keeps a single instance, tests make their own. */
export function createSettingsStore(): StoreApi<SettingsStore> {
  // Overlapping writes of one key: only the latest may roll back, and the key stays busy
  // until every write has finished.
  const latestWrite = new Map<string, number>();
  const runningWrites = new Map<string, number>();
  let initializing: Promise<void> | null = null;

  return createStore<SettingsStore>()((set, get) => {
    const beginWrite = (key: string): number => {
      const generation = (latestWrite.get(key) ?? 0) + 1;
      latestWrite.set(key, generation);
      runningWrites.set(key, (runningWrites.get(key) ?? 0) + 1);
      set((s) => ({ isUpdating: { ...s.isUpdating, [key]: true } }));
      return generation;
    };
    const endWrite = (key: string): void => {
      const left = (runningWrites.get(key) ?? 1) - 1;
      runningWrites.set(key, left);
      if (left === 0) set((s) => ({ isUpdating: { ...s.isUpdating, [key]: false } }));
    };
    const isLatest = (key: string, generation: number) => latestWrite.get(key) === generation;
    const patchSettings = (patch: Partial<AppSettings>): void => {
      set((s) => (s.settings ? { settings: { ...s.settings, ...patch } } : {}));
    };
    const setBinding = (id: string, binding: string): void => {
      set((s) => {
        const existing = s.settings?.bindings?.[id];
        if (!s.settings || !existing) return {};
        const bindings = { ...s.settings.bindings, [id]: { ...existing, current_binding: binding } };
        return { settings: { ...s.settings, bindings } };
      });
    };
    const setModelOptions = (id: string, models: string[]): void => {
      set((s) => ({ postProcessModelOptions: { ...s.postProcessModelOptions, [id]: models } }));
    };
    // A binding the core chooses (reset, a free combination): a refusal is an error, and the
    // settings are read again either way, since a refused change may have left another binding.
    const replaceBinding = async (
      id: string,
      what: string,
      call: () => Promise<Result<BindingResponse, string>>,
    ): Promise<string | null> => {
      const flag = `binding_${id}`;
      beginWrite(flag);
      try {
        const outcome = await settle(call);
        const error = !outcome.ok
          ? outcome.error
          : outcome.value.success
            ? null
            : (outcome.value.error ?? `Failed to ${what} binding`);
        await get().refreshSettings();
        if (error !== null) {
          console.error(`Failed to ${what} binding ${id}:`, error);
          throw bindingFailure(error);
        }
        return outcome.ok ? (outcome.value.binding?.current_binding ?? null) : null;
      } finally {
        endWrite(flag);
      }
    };

    return {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      isUpdating: {},
      audioDevices: [DEFAULT_DEVICE],
      outputDevices: [DEFAULT_DEVICE],
      customSounds: { start: false, stop: false },
      postProcessModelOptions: {},
      updateChecksLocked: null,
      updaterConfigured: null,

      initialize() {
        initializing ??= (async () => {
          const { loadDefaultSettings, refreshSettings, checkCustomSounds, loadUpdateChecksLocked } = get();
          await Promise.all([loadDefaultSettings(), refreshSettings(), checkCustomSounds(), loadUpdateChecksLocked()]);
          await listen("model-state-changed", () => void get().refreshSettings());
          await listen<{ setting: string; value: unknown }>("settings-changed", (event) => {
            void get().refreshSettings();
            if (event.payload?.setting === "selected_microphone") void get().refreshAudioDevices();
          });
        })();
        return initializing;
      },

      async refreshSettings() {
        const outcome = await settle(() => commands.getAppSettings());
        if (outcome.ok) set({ settings: withFieldDefaults(outcome.value), isLoading: false });
        else {
          console.error("Failed to load settings:", outcome.error);
          set({ isLoading: false });
        }
      },

      getSetting(key) {
        return get().settings?.[key];
      },

      isUpdatingKey(key) {
        return get().isUpdating[key] ?? false;
      },

      async updateSetting(key, value) {
        const loaded = get().settings;
        const previous = loaded?.[key];
        const generation = beginWrite(key);
        try {
          if (loaded) patchSettings({ [key]: value });
          const writer = settingWriters[key] as ((v: typeof value) => Promise<unknown>) | undefined;
          if (!writer) {
            if (!keysWrittenElsewhere.has(key)) console.warn(`No handler for setting: ${key}`);
            return;
          }
          const outcome = await settle(() => writer(value));
          if (outcome.ok) return;
          console.error(`Failed to update setting ${key}:`, outcome.error);
          if (key === "vad_backend") toast.error(String(outcome.error));
          if (loaded && isLatest(key, generation)) patchSettings({ [key]: previous });
        } finally {
          endWrite(key);
        }
      },

      async resetSetting(key) {
        const defaults = get().defaultSettings;
        if (defaults && defaults[key] !== undefined) await get().updateSetting(key, defaults[key]);
      },

      async updateBinding(id, binding) {
        const flag = `binding_${id}`;
        const previous: ShortcutBinding | undefined = get().settings?.bindings?.[id];
        const generation = beginWrite(flag);
        try {
          setBinding(id, binding);
          const outcome = await settle(() => commands.changeBinding(id, binding));
          const error = !outcome.ok
            ? outcome.error
            : outcome.value.success
              ? null
              : (outcome.value.error ?? "Failed to update binding");
          if (error === null) return;
          console.error(`Failed to update binding ${id}:`, error);
          if (previous && isLatest(flag, generation)) setBinding(id, previous.current_binding);
          throw bindingFailure(error);
        } finally {
          endWrite(flag);
        }
      },

      async resetBinding(id) {
        return await replaceBinding(id, "reset", () => commands.resetBinding(id));
      },

      async changeToFreeBinding(id) {
        const taken = await replaceBinding(id, "move", () => commands.changeToFreeBinding(id));
        return taken ?? "";
      },

      async setPostProcessProvider(id) {
        const flag = "post_process_provider_id";
        const previous = get().settings?.post_process_provider_id;
        const generation = beginWrite(flag);
        try {
          patchSettings({ post_process_provider_id: id });
          setModelOptions(id, []);
          try {
            await commands.setPostProcessProvider(id);
            await get().refreshSettings();
          } catch (error) {
            console.error("Failed to set post-process provider:", error);
            if (previous !== undefined && isLatest(flag, generation)) patchSettings({ post_process_provider_id: previous });
          }
        } finally {
          endWrite(flag);
        }
      },

      async updatePostProcessBaseUrl(id, url) {
        const flag = `post_process_base_url:${id}`;
        beginWrite(flag);
        try {
          const stored = await commands.changePostProcessBaseUrlSetting(id, url);
          if (stored.status === "error") {
            console.error("Failed to persist base URL:", stored.error);
            return;
          }
          const cleared = await commands.changePostProcessModelSetting(id, "");
          if (cleared.status === "error") {
            console.error("Failed to reset model setting:", cleared.error);
            return;
          }
          setModelOptions(id, []);
          await get().refreshSettings();
        } catch (error) {
          console.error("Failed to update post-process base URL:", error);
        } finally {
          endWrite(flag);
        }
      },

      async updatePostProcessApiKey(id, key) {
        setModelOptions(id, []);
        await writeProviderField("api_key", id, () => commands.changePostProcessApiKeySetting(id, key));
      },

      async updatePostProcessModel(id, model) {
        await writeProviderField("model", id, () => commands.changePostProcessModelSetting(id, model));
      },

      async fetchPostProcessModels(id) {
        const flag = `post_process_models_fetch:${id}`;
        beginWrite(flag);
        try {
          const outcome = await settle(() => commands.fetchPostProcessModels(id));
          if (outcome.ok) {
            setModelOptions(id, outcome.value);
            return outcome.value;
          }
          console.error("Failed to fetch models:", outcome.error);
          return [];
        } finally {
          endWrite(flag);
        }
      },

      async refreshAudioDevices() {
        const outcome = await settle(() => commands.getAvailableMicrophones());
        if (!outcome.ok) console.error("Failed to load audio devices:", outcome.error);
        set({ audioDevices: withDefaultDevice(outcome.ok ? outcome.value : []) });
      },

      async refreshOutputDevices() {
        const outcome = await settle(() => commands.getAvailableOutputDevices());
        if (!outcome.ok) console.error("Failed to load output devices:", outcome.error);
        set({ outputDevices: withDefaultDevice(outcome.ok ? outcome.value : []) });
      },

      async playTestSound(kind) {
        const outcome = await settle(() => commands.playTestSound(kind));
        if (!outcome.ok) console.error(`Failed to play test sound (${kind}):`, outcome.error);
      },

      async checkCustomSounds() {
        const outcome = await settle(() => commands.checkCustomSounds());
        if (outcome.ok) set({ customSounds: outcome.value });
        else console.error("Failed to check custom sounds:", outcome.error);
      },

      async loadDefaultSettings() {
        const outcome = await settle(() => commands.getDefaultSettings());
        if (outcome.ok) set({ defaultSettings: outcome.value });
        else console.error("Failed to load default settings:", outcome.error);
      },

      async loadUpdateChecksLocked() {
        const [outcome, configured] = await Promise.all([
          settle(() => commands.isUpdateChecksLocked()),
          settle(() => commands.isUpdaterConfigured()),
        ]);
        if (!outcome.ok) console.error("Failed to check update checks lock state:", outcome.error);
        if (!configured.ok) console.error("Failed to check whether the updater is configured:", configured.error);
        set({
          updateChecksLocked: outcome.ok ? outcome.value : false,
          updaterConfigured: configured.ok ? configured.value : null,
        });
      },
    };

    async function writeProviderField(kind: "api_key" | "model", id: string, send: () => Promise<unknown>) {
      const flag = `post_process_${kind}:${id}`;
      beginWrite(flag);
      try {
        await send();
        await get().refreshSettings();
      } catch (error) {
        console.error(`Failed to update post-process ${kind.replace("_", " ")}:`, error);
      } finally {
        endWrite(flag);
      }
    }
  });
}
