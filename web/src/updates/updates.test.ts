import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSettingsStore } from "../store/settingsStore";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS, startUpdateChecks } from "./automaticChecks";
import type { DownloadEvent, FoundUpdate, UpdateShell } from "./updaterPlugin";
import { createUpdateStore, UP_TO_DATE_MS, type UpdateMessages } from "./updateStore";

const SITE = "https://quorvel.example";
const found: FoundUpdate = { rid: 7, currentVersion: "0.1.3", version: "0.2.0" };

interface Fakes {
  shell: { [K in keyof UpdateShell]: ReturnType<typeof vi.fn> };
  messages: { [K in keyof UpdateMessages]: ReturnType<typeof vi.fn> };
}

function fakes(update: FoundUpdate | null = found, events: DownloadEvent[] = []): Fakes {
  return {
    shell: {
      check: vi.fn(async () => update),
      download: vi.fn(async (_update: FoundUpdate, onEvent: (event: DownloadEvent) => void) => {
        events.forEach(onEvent);
        return 42;
      }),
      install: vi.fn(async () => undefined),
      restart: vi.fn(async () => undefined),
      openUrl: vi.fn(async () => undefined),
      isPortable: vi.fn(async () => false),
      setUpdateReady: vi.fn(async () => undefined),
    },
    messages: {
      readyToInstall: vi.fn(),
      downloading: vi.fn(),
      checkFailed: vi.fn(),
      downloadFailed: vi.fn(),
      installFailed: vi.fn(),
    },
  };
}

const storeOf = (f: Fakes) =>
  createUpdateStore({ shell: f.shell as unknown as UpdateShell, messages: f.messages, siteUrl: SITE });

describe("update check and install", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    vi.spyOn(console, "error").mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it("downloads a found update, reports its progress and tells the core it is ready", async () => {
    const seen: number[] = [];
    const f = fakes();
    f.shell.download.mockImplementation(async (_u: FoundUpdate, onEvent: (event: DownloadEvent) => void) => {
      onEvent({ event: "Started", data: { contentLength: 400 } });
      onEvent({ event: "Progress", data: { chunkLength: 100 } });
      seen.push(store.getState().progress);
      onEvent({ event: "Progress", data: { chunkLength: 500 } });
      seen.push(store.getState().progress);
      expect(store.getState().phase).toBe("downloading");
      return 42;
    });
    const store = storeOf(f);
    await store.getState().check(true);
    expect(seen).toEqual([25, 100]);
    expect(store.getState()).toMatchObject({ phase: "ready", version: "0.2.0", progress: 100 });
    expect(f.shell.setUpdateReady).toHaveBeenCalledWith("0.2.0");
    expect(f.messages.downloading).toHaveBeenCalledWith("0.2.0");
    await store.getState().install();
    expect(f.shell.install).toHaveBeenCalledWith(found, 42);
    expect(f.shell.restart).toHaveBeenCalledOnce();
  });

  it("keeps 0 % while the size is unknown", async () => {
    const progress: number[] = [];
    const f = fakes();
    f.shell.download.mockImplementation(async (_u: FoundUpdate, onEvent: (event: DownloadEvent) => void) => {
      onEvent({ event: "Started", data: {} });
      onEvent({ event: "Progress", data: { chunkLength: 1000 } });
      progress.push(store.getState().progress);
      onEvent({ event: "Finished" });
      progress.push(store.getState().progress);
      return 42;
    });
    const store = storeOf(f);
    await store.getState().check(false);
    expect(progress).toEqual([0, 0]);
    expect(store.getState().progress).toBe(100);
  });

  it("shows up to date for 4 s after a user check, and nothing after an automatic one", async () => {
    const f = fakes(null);
    const store = storeOf(f);
    await store.getState().check(false);
    expect(store.getState()).toMatchObject({ phase: "idle", upToDate: false });
    await store.getState().check(true);
    expect(store.getState()).toMatchObject({ phase: "idle", upToDate: true });
    vi.advanceTimersByTime(UP_TO_DATE_MS - 1);
    expect(store.getState().upToDate).toBe(true);
    vi.advanceTimersByTime(1);
    expect(store.getState().upToDate).toBe(false);
    expect(Object.values(f.messages).every((m) => m.mock.calls.length === 0)).toBe(true);
  });

  it("answers a user check while an update is ready with a toast and asks the updater nothing", async () => {
    const f = fakes();
    const store = storeOf(f);
    await store.getState().check(false);
    expect(f.messages.downloading).not.toHaveBeenCalled();
    await store.getState().check(true);
    await store.getState().check(false);
    expect(f.shell.check).toHaveBeenCalledOnce();
    expect(f.messages.readyToInstall).toHaveBeenCalledOnce();
    expect(f.messages.readyToInstall).toHaveBeenCalledWith("0.2.0");
  });

  it("offers a portable installation the web site instead of a download", async () => {
    const f = fakes();
    f.shell.isPortable.mockResolvedValue(true);
    const store = storeOf(f);
    await store.getState().check(false);
    expect(store.getState()).toMatchObject({ phase: "manual", version: "0.2.0" });
    await store.getState().install();
    expect(f.shell.openUrl).toHaveBeenCalledWith(SITE);
    expect(store.getState().phase).toBe("manual");
    expect(f.shell.download).not.toHaveBeenCalled();
    expect(f.shell.install).not.toHaveBeenCalled();
  });

  it("counts a failed portable query as not portable", async () => {
    const f = fakes();
    f.shell.isPortable.mockRejectedValue("no such command");
    const store = storeOf(f);
    await store.getState().check(false);
    expect(store.getState().phase).toBe("ready");
  });

  it.each([
    ["check", true, "checkFailed"],
    ["check", false, null],
    ["download", true, "downloadFailed"],
    ["download", false, null],
  ] as const)("a failed %s (user check %s) returns to idle with message %s", async (step, manual, message) => {
    const f = fakes();
    f.shell[step].mockRejectedValue("offline");
    const store = storeOf(f);
    await store.getState().check(manual);
    expect(store.getState()).toMatchObject({ phase: "idle", version: null });
    const raised = Object.entries(f.messages).filter(([name, m]) => name !== "downloading" && m.mock.calls.length > 0);
    expect(raised.map(([name]) => name)).toEqual(message ? [message] : []);
    expect(f.shell.setUpdateReady).not.toHaveBeenCalled();
  });

  it.each(["install", "restart"] as const)("a failed %s goes back to ready with the error toast", async (step) => {
    const f = fakes();
    f.shell[step].mockRejectedValue("disk full");
    const store = storeOf(f);
    await store.getState().check(false);
    const installing = store.getState().install();
    expect(store.getState().phase).toBe("installing");
    await installing;
    expect(store.getState().phase).toBe("ready");
    expect(f.messages.installFailed).toHaveBeenCalledWith("disk full");
  });

  it("ignores overlapping checks and an install without a ready update", async () => {
    const f = fakes();
    let answer!: (update: FoundUpdate | null) => void;
    f.shell.check.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const store = storeOf(f);
    const first = store.getState().check(false);
    await store.getState().check(true);
    await store.getState().install();
    expect(store.getState().phase).toBe("checking");
    answer(null);
    await first;
    expect(f.shell.check).toHaveBeenCalledOnce();
    expect(f.shell.install).not.toHaveBeenCalled();
  });
});

describe("automatic checks", () => {
  let core: FakeShell;
  let stored: Record<string, unknown>;
  let locked: boolean;

  beforeEach(() => {
    vi.useFakeTimers();
    stored = { update_checks_enabled: true };
    locked = false;
    core = installFakeShell()
      .on("get_app_settings", () => ({ ...stored }))
      .on("get_default_settings", () => ({}))
      .on("check_custom_sounds", () => ({ start: false, stop: false }))
      .on("is_update_checks_locked", () => locked)
      .on("is_updater_configured", () => true)
      .on("change_update_checks_setting", (args) => {
        stored.update_checks_enabled = args.enabled;
        return null;
      });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function started(f: Fakes) {
    const settings = createSettingsStore();
    const updates = storeOf(f);
    const stop = startUpdateChecks(updates, settings);
    await settings.getState().initialize();
    await flush();
    return { settings, updates, stop };
  }

  it("checks 10 s after enabling, then every 6 h counted from enabling", async () => {
    const f = fakes(null);
    const { stop } = await started(f);
    vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1);
    expect(f.shell.check).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(f.shell.check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS - 1);
    await flush();
    expect(f.shell.check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(f.shell.check).toHaveBeenCalledTimes(2);
    stop();
    vi.advanceTimersByTime(CHECK_INTERVAL_MS * 2);
    expect(f.shell.check).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["checks are switched off", () => (stored.update_checks_enabled = false)],
    ["the setting is absent", () => delete stored.update_checks_enabled],
    ["the environment locks them", () => (locked = true)],
  ])("runs no check and ignores the tray while %s, but installs on request", async (_name, arrange) => {
    arrange();
    const f = fakes();
    f.shell.isPortable.mockResolvedValue(false);
    const { updates } = await started(f);
    expect(core.listenerCount("check-for-updates")).toBe(0);
    core.emit("check-for-updates", null);
    vi.advanceTimersByTime(CHECK_INTERVAL_MS);
    await flush();
    expect(f.shell.check).not.toHaveBeenCalled();
    // An update made ready another way still installs on the tray's request.
    await updates.getState().check(false);
    core.emit("install-update", null);
    await flush();
    expect(f.shell.install).toHaveBeenCalledOnce();
  });

  it("starts over when checks are switched on again, and follows the tray only while on", async () => {
    const f = fakes(null);
    const { settings } = await started(f);
    expect(core.listenerCount("check-for-updates")).toBe(1);
    core.emit("check-for-updates", null);
    await flush();
    expect(f.shell.check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(UP_TO_DATE_MS);

    await settings.getState().updateSetting("update_checks_enabled", false);
    await flush();
    expect(core.listenerCount("check-for-updates")).toBe(0);
    vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS * 2);
    expect(f.shell.check).toHaveBeenCalledTimes(1);

    await settings.getState().updateSetting("update_checks_enabled", true);
    await flush();
    vi.advanceTimersByTime(FIRST_CHECK_DELAY_MS - 1);
    expect(f.shell.check).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1);
    expect(f.shell.check).toHaveBeenCalledTimes(2);
  });
});
