import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import "../testing/mediaQueries";
import type { FakeShell } from "../testing/fakeShell";

// The pages in the shell's slots show what the shell gives them.
vi.mock("../settings/SettingsPage", () => ({
  SettingsPage: ({ tab, onOpenModels }: { tab: string; onOpenModels: () => void }) => (
    <div data-testid="page-settings" data-tab={tab}>
      <button onClick={onOpenModels}>open models</button>
    </div>
  ),
}));
vi.mock("../home/HomePage", () => ({ HomePage: () => <div data-testid="page-home" /> }));
vi.mock("../models/ModelsPage", () => ({ ModelsPage: () => <div data-testid="page-models" /> }));
vi.mock("../account/AccountPage", () => ({ AccountPage: () => <div data-testid="page-account" /> }));
vi.mock("../debug/DebugPage", () => ({ DebugPage: () => <div data-testid="page-debug" /> }));
vi.mock("../models/ModelSelector", () => ({ ModelSelector: () => <div data-testid="model-selector" /> }));
// The onboarding screens name the step they were given.
vi.mock("../onboarding/OnboardingScreen", () => ({
  OnboardingScreen: ({ flow }: { flow: { step: string } }) => <div data-pending-page={`onboarding-${flow.step}`} />,
}));
vi.mock("../onboarding/PrivacyConsentScreen", () => ({
  PrivacyConsentScreen: () => <div data-pending-page="privacy-consent" />,
}));

interface Harness {
  core: FakeShell;
  stored: Record<string, unknown>;
  flush: () => Promise<void>;
}

// A fresh page (modules, stores, i18n) against a fake core.
async function openMainWindow(settings: Record<string, unknown> = {}, arrange?: (core: FakeShell) => void): Promise<Harness> {
  vi.resetModules();
  const { installFakeShell, flush } = await import("../testing/fakeShell");
  const stored: Record<string, unknown> = { onboarding_completed: true, privacy_consent_version: 1, debug_mode: false, ...settings };
  const core = installFakeShell()
    .on("get_app_settings", () => ({ ...stored }))
    .on("get_default_settings", () => ({}))
    .on("check_custom_sounds", () => ({ start: false, stop: false }))
    .on("is_update_checks_locked", () => false)
    .on("is_updater_configured", () => true)
    .on("get_orvana_status", () => ({ privacy_notice_version: 1 }))
    .on("account_status", () => null)
    .on("plugin:app|version", () => "0.1.3")
    .on("get_secure_input_status", () => null)
    .on("get_shortcut_clashes", () => [])
    .on("initialize_input_system", () => null)
    .on("initialize_shortcuts", () => null)
    .on("get_available_microphones", () => [])
    .on("get_available_output_devices", () => [])
    .on("change_debug_mode_setting", (args) => {
      stored.debug_mode = args.enabled;
      return null;
    });
  arrange?.(core);
  const { default: i18n } = await import("../i18n");
  const { I18nextProvider } = await import("react-i18next");
  const { MainWindow } = await import("./MainWindow");
  render(
    <I18nextProvider i18n={i18n}>
      <MainWindow />
    </I18nextProvider>,
  );
  const settle = () => act(flush);
  await settle();
  return { core, stored, flush: settle };
}

const navLabels = () => within(screen.getByRole("navigation")).getAllByRole("button").map((b) => b.textContent);
const highlighted = () =>
  within(screen.getByRole("navigation"))
    .getAllByRole("button")
    .filter((b) => b.getAttribute("aria-current") === "page")
    .map((b) => b.textContent);

// Each test loads the page afresh; the first load also compiles its modules.
beforeAll(() => import("./MainWindow"), 60_000);

beforeEach(() => {
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  document.documentElement.removeAttribute("data-onboarding-active");
});

describe("navigation", () => {
  it.each([
    [false, ["Home", "History", "Dictionary", "Settings"]],
    [true, ["Home", "History", "Dictionary", "Settings", "Debug"]],
  ])("debug_mode %s shows %o", async (debugMode, labels) => {
    await openMainWindow({ debug_mode: debugMode });
    expect(navLabels()).toEqual(labels);
    expect(highlighted()).toEqual(["Home"]);
  });

  it("toggles debug mode with Ctrl or Cmd + Shift + D on any screen; twice leaves it as it was", async () => {
    const { core, stored, flush } = await openMainWindow();
    const press = (init: KeyboardEventInit) => {
      const event = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, shiftKey: true, ...init });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press({ key: "D", ctrlKey: true })).toBe(true);
    await flush();
    expect(stored.debug_mode).toBe(true);
    expect(navLabels()).toContain("Debug");
    expect(press({ key: "d", metaKey: true })).toBe(true);
    await flush();
    expect(stored.debug_mode).toBe(false);
    expect(navLabels()).not.toContain("Debug");
    expect(press({ key: "d", shiftKey: false, ctrlKey: true })).toBe(false);
    expect(core.callsOf("change_debug_mode_setting")).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it("follows navigate payloads: section, tab, both, and ignores unknown sections", async () => {
    const { core, flush } = await openMainWindow();
    const go = async (payload: unknown) => {
      core.emit("navigate", payload);
      await flush();
    };
    const settingsTab = async () => {
      fireEvent.click(screen.getByRole("button", { name: "Settings" }));
      await flush();
      return screen.getByTestId("page-settings").dataset.tab;
    };

    await go("settings:privacy");
    expect(screen.getByTestId("page-settings").dataset.tab).toBe("privacy");
    await go("home");
    expect(screen.getByTestId("page-home")).toBeTruthy();
    await go("settings");
    expect(screen.getByTestId("page-settings").dataset.tab).toBe("privacy");
    await go("home:about");
    expect(screen.getByTestId("page-home")).toBeTruthy();
    expect(await settingsTab()).toBe("about");
    await go("bogus");
    await go("bogus:engine");
    await go(42);
    expect(screen.getByTestId("page-settings").dataset.tab).toBe("about");
    await go("account");
    expect(screen.getByTestId("page-account")).toBeTruthy();
    expect(screen.getByRole("button", { name: /Sign in/ }).getAttribute("aria-pressed")).toBe("true");
    expect(highlighted()).toEqual([]);
    await go("debug");
    expect(screen.getByTestId("page-debug")).toBeTruthy();
  });

  it("highlights Settings while Models is shown and goes back to the same tab", async () => {
    const { core, flush } = await openMainWindow();
    core.emit("navigate", "settings:engine");
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "open models" }));
    await flush();
    expect(screen.getByTestId("page-models")).toBeTruthy();
    expect(highlighted()).toEqual(["Settings"]);
    fireEvent.click(screen.getByRole("button", { name: "Back to Settings" }));
    await flush();
    expect(screen.getByTestId("page-settings").dataset.tab).toBe("engine");
  });
});

describe("screens", () => {
  it("draws nothing until the first-run check decides", async () => {
    let pending: { resolve(value: unknown): void }[] = [];
    const { flush } = await openMainWindow({}, (core) => (pending = core.defer("get_app_settings")));
    expect(pending.length).toBeGreaterThan(0);
    expect(document.querySelector("main, [data-pending-page]")).toBeNull();
    expect(screen.queryByRole("navigation")).toBeNull();
    pending.forEach((reply) => reply.resolve({ onboarding_completed: true, privacy_consent_version: 1 }));
    await flush();
    expect(screen.getByRole("navigation")).toBeTruthy();
  });

  it.each([
    [{ onboarding_completed: false, privacy_consent_version: 0 }, "onboarding-consent", true],
    [{ onboarding_completed: false, privacy_consent_version: 1 }, "onboarding-accessibility", true],
    [{ onboarding_completed: true, privacy_consent_version: 0 }, "privacy-consent", false],
    [{ onboarding_completed: true, privacy_consent_version: undefined }, "privacy-consent", false],
  ])("settings %o show %s", async (settings, screenName, onboardingActive) => {
    await openMainWindow(settings);
    expect(document.querySelector("[data-pending-page]")?.getAttribute("data-pending-page")).toBe(screenName);
    expect(document.documentElement.hasAttribute("data-onboarding-active")).toBe(onboardingActive);
  });

  it("shows the main layout when the data notice version cannot be read", async () => {
    await openMainWindow({ privacy_consent_version: 0 }, (core) =>
      core.on("get_orvana_status", () => {
        throw "no status";
      }),
    );
    expect(screen.getByRole("navigation")).toBeTruthy();
    expect(console.warn).toHaveBeenCalledWith("Failed to read data notice version:", "no status");
  });
});

describe("input system start", () => {
  it("starts synthetic input and shortcuts once, as soon as onboarding is done", async () => {
    const { core } = await openMainWindow({});
    expect(core.callsOf("initialize_input_system")).toHaveLength(1);
    expect(core.callsOf("initialize_shortcuts")).toHaveLength(1);
    expect(core.callsOf("get_available_microphones")).toHaveLength(1);
    expect(core.callsOf("get_available_output_devices")).toHaveLength(1);
  });

  it("waits for the try step, then starts once however often the wizard is replayed", async () => {
    const { core, flush } = await openMainWindow({ onboarding_completed: false });
    expect(core.callsOf("initialize_shortcuts")).toHaveLength(0);
    window.dispatchEvent(new Event("qvl-replay-onboarding"));
    await flush();
    expect(document.querySelector("[data-pending-page]")?.getAttribute("data-pending-page")).toBe("onboarding-try");
    window.dispatchEvent(new Event("qvl-replay-onboarding"));
    await flush();
    expect(core.callsOf("initialize_input_system")).toHaveLength(1);
    expect(core.callsOf("initialize_shortcuts")).toHaveLength(1);
  });

  it("tells the user when the shortcuts could not be started", async () => {
    await openMainWindow({}, (core) =>
      core.on("initialize_shortcuts", () => {
        throw "the key grabber refused";
      }),
    );
    expect(await screen.findByText("Shortcuts could not be started")).toBeTruthy();
    expect(screen.getByText("the key grabber refused")).toBeTruthy();
  });
});

describe("footer and account button", () => {
  it.each([
    [{ speech_provider: "groq_whisper" }, "Speech: Groq Whisper (cloud)"],
    [{ speech_provider: "quorvel_cloud" }, "Speech: Quorvel Cloud (cloud)"],
    [{ speech_provider: "soniox" }, "Speech: Soniox (cloud)"],
    [{}, "Speech: Soniox (cloud)"],
  ])("%o → %s", async (settings, line) => {
    await openMainWindow({ ...settings });
    const footer = screen.getByRole("contentinfo");
    expect(within(footer).getByText(line)).toBeTruthy();
    expect(within(footer).getByText("v0.1.3")).toBeTruthy();
  });

  it("shows the model selector for a local provider and no version when it cannot be read", async () => {
    await openMainWindow({ speech_provider: "local" }, (core) =>
      core.on("plugin:app|version", () => {
        throw "no app plugin";
      }),
    );
    const footer = screen.getByRole("contentinfo");
    expect(within(footer).getByTestId("model-selector")).toBeTruthy();
    expect(footer.textContent).toBe("");
    expect(console.error).toHaveBeenCalledWith("Failed to get app version:", "no app plugin");
  });

  it("shows sign-in, then the account's initial and minutes, following account-changed", async () => {
    let status: unknown = null;
    const { core, flush } = await openMainWindow({}, (c) => c.on("account_status", () => status));
    const button = () => screen.getByTitle("Account & plan");
    expect(button().textContent).toBe("Sign in60 free minutes");
    status = {
      email: "ada@example.org",
      trial: { remaining_ms: 600_000, granted_ms: 3_600_000 },
      pro: { remaining_ms: 125 * 60_000 + 59_999, granted_ms: 600 * 60_000 },
    };
    core.emit("account-changed", null);
    await flush();
    expect(button().textContent).toBe("A125 minPro minutes left");
    status = { ...(status as object), pro: null };
    core.emit("account-changed", null);
    await flush();
    expect(button().textContent).toBe("A10 minfree minutes left");
  });
});
