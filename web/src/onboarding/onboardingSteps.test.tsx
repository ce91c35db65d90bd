import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { settingsStore } from "../store/useSettings";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { draw, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { OnboardingScreen } from "./OnboardingScreen";
import { useOnboardingFlow, type OnboardingStep } from "./onboardingFlow";

// The root view's part in onboarding: the flow and the screen of its step.
function Flow() {
  const flow = useOnboardingFlow();
  if (flow.step === null) return null;
  if (flow.step === "done") return <div data-testid="done" />;
  return <OnboardingScreen flow={flow} />;
}

let core: FakeShell;
let stored: Record<string, unknown>;

async function openFlow(settings: Record<string, unknown>, arrange?: (core: FakeShell) => void) {
  stored = { privacy_consent_version: 2, ...settings };
  core = installFakeShell()
    .on("get_app_settings", () => ({ ...stored }))
    .on("get_default_settings", () => ({}))
    .on("get_orvana_status", () => ({ privacy_notice_version: 2 }))
    .on("accept_privacy_notice", () => {
      stored.privacy_consent_version = 2;
      return null;
    })
    .on("set_orvana_flag", (args) => {
      stored[args.name as string] = args.value;
      return null;
    })
    .on("account_status", () => null)
    .on("initialize_input_system", () => null)
    .on("initialize_shortcuts", () => null)
    .on("is_tray_available", () => true)
    .on("get_shortcut_clashes", () => [])
    .on("is_recording", () => false)
    .on("toggle_dictation", () => null);
  arrange?.(core);
  await settingsStore.getState().refreshSettings();
  draw(<Flow />);
  await settle();
}

const shownStep = (): OnboardingStep | "none" => {
  if (screen.queryByTestId("done")) return "done";
  const wizard = document.querySelector("[data-wizard-step]")?.getAttribute("data-wizard-step");
  if (wizard) return wizard as OnboardingStep;
  const screenName = document.querySelector("[data-onboarding-screen]")?.getAttribute("data-onboarding-screen");
  if (screenName === "permissions") return "accessibility";
  return (screenName as OnboardingStep | undefined) ?? "none";
};

async function press(name: string) {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
}

async function replay() {
  act(() => void window.dispatchEvent(new Event("qvl-replay-onboarding")));
  await settle();
}

beforeEach(() => {
  vi.spyOn(toast, "error");
  vi.spyOn(toast, "success");
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("data notice", () => {
  it("starts a fresh installation with an older consent on the notice, with its five items", async () => {
    await openFlow({ onboarding_completed: false, privacy_consent_version: 1, speech_provider: "soniox" });
    expect(shownStep()).toBe("consent");
    expect([...document.querySelectorAll("[data-item]")].map((item) => item.getAttribute("data-item"))).toEqual([
      "speech",
      "cleanup",
      "account",
      "abroad",
      "local",
    ]);
    expect(screen.getByText("How your data is handled")).toBeTruthy();
    expect(document.querySelector('[data-dot="consent"]')?.getAttribute("data-position")).toBe("current");
  });

  it.each([
    ["Accept and continue", false],
    ["Decline — use local mode only", true],
  ])("%s stores localOnly %s, reloads the settings and goes on past the permissions", async (button, localOnly) => {
    await openFlow({ onboarding_completed: false, privacy_consent_version: 0, speech_provider: "soniox" });
    const reads = core.callsOf("get_app_settings").length;
    await press(button);
    expect(core.callsOf("accept_privacy_notice")).toEqual([{ localOnly }]);
    expect(core.callsOf("get_app_settings").length).toBeGreaterThan(reads);
    expect(shownStep()).toBe("try");
  });

  it("disables both answers while the answer is being stored", async () => {
    let replies: { resolve(value: unknown): void }[] = [];
    await openFlow({ onboarding_completed: false, privacy_consent_version: 0 }, (c) => (replies = c.defer("accept_privacy_notice")));
    await press("Accept and continue");
    expect((screen.getByRole("button", { name: "Accept and continue" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Decline — use local mode only" }) as HTMLButtonElement).disabled).toBe(true);
    replies[0].resolve(null);
    await settle();
    expect(shownStep()).not.toBe("consent");
  });

  // The core refuses an answer its settings file could not take (the file on disk decides).
  it.each(["Accept and continue", "Decline — use local mode only"])(
    "%s stays on the notice and says so when the settings file could not take the answer, then goes on once it does",
    async (button) => {
      const refusal = "the settings file could not be written";
      let refuse = true;
      await openFlow({ onboarding_completed: false, privacy_consent_version: 0, speech_provider: "soniox" }, (c) =>
        c.on("accept_privacy_notice", () => {
          if (refuse) throw refusal;
          stored.privacy_consent_version = 2;
          return null;
        }),
      );
      await press(button);
      expect(shownStep()).toBe("consent");
      expect(screen.getByRole("alert").textContent).toContain(refusal);
      for (const name of ["Accept and continue", "Decline — use local mode only"]) {
        expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(false);
      }

      refuse = false;
      await press(button);
      expect(screen.queryByRole("alert")).toBeNull();
      expect(shownStep()).toBe("try");
    },
  );

  it("reports a document that cannot be opened", async () => {
    await openFlow({ onboarding_completed: false, privacy_consent_version: 0 }, (c) =>
      c.on("open_legal_document", () => {
        throw "no viewer";
      }),
    );
    await press("Read the full privacy notice");
    expect(core.callsOf("open_legal_document")).toEqual([{ doc: "privacy" }]);
    expect(toast.error).toHaveBeenCalledWith("Could not open the document", { description: "no viewer" });
  });
});

describe("after the permissions", () => {
  const signedIn = () => ({ plan: "free" });
  it.each([
    [{ speech_provider: "local" }, null, "model"],
    [{ speech_provider: "quorvel_cloud" }, null, "account"],
    [{ speech_provider: "quorvel_cloud" }, "error", "account"],
    [{ speech_provider: "quorvel_cloud" }, signedIn, "try"],
    [{ speech_provider: "groq_whisper" }, null, "try"],
    [{ speech_provider: "soniox" }, null, "try"],
  ] as const)("%o with account %s goes to %s", async (settings, account, expected) => {
    await openFlow({ onboarding_completed: false, ...settings }, (c) => {
      c.on("get_available_models", () => []).on("get_current_model", () => "");
      if (account === "error") {
        c.on("account_status", () => {
          throw "unauthenticated";
        });
      } else if (account) c.on("account_status", account);
    });
    expect(shownStep()).toBe(expected);
    expect(core.callsOf("account_status")).toHaveLength(settings.speech_provider === "quorvel_cloud" ? 1 : 0);
  });

  it("goes to the test dictation when the settings cannot be read after the permissions", async () => {
    let reads = 0;
    await openFlow({ onboarding_completed: false }, (c) =>
      c.on("get_app_settings", () => {
        reads += 1;
        if (reads > 2) throw "store gone";
        return { ...stored, speech_provider: "local" };
      }),
    );
    expect(shownStep()).toBe("try");
  });

  it("returns a user who had completed onboarding to the main layout", async () => {
    await openFlow({ onboarding_completed: true });
    expect(shownStep()).toBe("done");
  });
});

describe("completed user without a permission", () => {
  const os = globalThis as { __QUORVEL_OS__?: { platform: string } };
  afterEach(() => {
    delete os.__QUORVEL_OS__;
    vi.useRealTimers();
  });

  it("shows the main window with the permission screen, and after the grant the main layout", async () => {
    vi.useFakeTimers();
    os.__QUORVEL_OS__ = { platform: "macos" };
    let accessibility = false;
    await openFlow({ onboarding_completed: true }, (c) =>
      c
        .on("plugin:macos-permissions|check_accessibility_permission", () => accessibility)
        .on("plugin:macos-permissions|check_microphone_permission", () => true)
        .on("plugin:macos-permissions|request_accessibility_permission", () => null)
        .on("show_main_window_command", () => null)
        .on("get_available_microphones", () => [])
        .on("get_available_output_devices", () => []),
    );
    expect(core.callsOf("show_main_window_command")).toHaveLength(1);
    expect(shownStep()).toBe("accessibility");
    fireEvent.click(screen.getByRole("button", { name: "Grant Permission" }));
    accessibility = true;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_300);
    });
    expect(shownStep()).toBe("done");
    expect(core.callsOf("set_orvana_flag")).toEqual([]);
  });
});

describe("wizard", () => {
  it("shows the first two dots as passed at the try step, also when the account step was skipped", async () => {
    await openFlow({ onboarding_completed: false, speech_provider: "soniox" });
    expect(shownStep()).toBe("try");
    const positions = [...document.querySelectorAll("[data-dot]")].map((dot) => dot.getAttribute("data-position"));
    expect(positions).toEqual(["passed", "passed", "current", "ahead"]);
  });

  it("marks the test dictation successful on usage-updated and then offers only Next", async () => {
    await openFlow({ onboarding_completed: false, speech_provider: "soniox" });
    expect(screen.getByRole("button", { name: "Skip" })).toBeTruthy();
    expect(screen.queryByText(/^It works\./)).toBeNull();
    act(() => core.emit("usage-updated", null));
    expect(screen.getByText(/^It works\./)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Skip" })).toBeNull();
    await press("Next");
    expect(shownStep()).toBe("finish");
  });

  it("writes onboarding_completed once at the end of a first walk-through", async () => {
    await openFlow({ onboarding_completed: false, speech_provider: "soniox" });
    await press("Skip");
    expect(shownStep()).toBe("finish");
    expect(screen.getByText("Start with your computer")).toBeTruthy();
    await press("Start using Quorvel");
    expect(shownStep()).toBe("done");
    expect(core.callsOf("set_orvana_flag")).toEqual([{ name: "onboarding_completed", value: true }]);
  });

  it.each([
    [true, "Closing the window keeps Quorvel running in the system tray"],
    [false, "This desktop shows no tray icons, so closing the Quorvel window quits Quorvel"],
  ])("promises the tray on the last step only where one shows (tray %s)", async (tray, said) => {
    await openFlow({ onboarding_completed: false, speech_provider: "soniox" }, (core) =>
      core.on("is_tray_available", () => tray),
    );
    await press("Skip");
    expect(shownStep()).toBe("finish");
    expect(screen.getByText(new RegExp(`^${said}`))).toBeTruthy();
    expect(screen.queryByText(tray ? /no tray icons/ : /system tray/)).toBeNull();
  });

  it("replays the try and finish steps without writing the setting for a user who had completed onboarding", async () => {
    await openFlow({ onboarding_completed: true });
    await replay();
    expect(shownStep()).toBe("try");
    await press("Next");
    await press("Start using Quorvel");
    expect(shownStep()).toBe("done");
    expect(core.callsOf("set_orvana_flag")).toEqual([]);
  });

  it("names the default shortcut in the try step's tip", async () => {
    await openFlow({ onboarding_completed: false, speech_provider: "soniox" });
    expect(shownStep()).toBe("try");
    expect(screen.getByText(/^The default is Ctrl \+ Alt \+ Space, which GNOME, KDE Plasma, Xfce, MATE and Cinnamon/)).toBeTruthy();
  });

  it("jumps to the try step from any step on a replay", async () => {
    await openFlow({ onboarding_completed: false, privacy_consent_version: 0 });
    expect(shownStep()).toBe("consent");
    await replay();
    expect(shownStep()).toBe("try");
  });
});

describe("account step", () => {
  const started = { user_code: "WXYZ-1234", verification_url: "https://quorvel.app/device?code=WXYZ-1234" };

  async function openAccountStep(arrange?: (core: FakeShell) => void) {
    await openFlow({ onboarding_completed: false, speech_provider: "quorvel_cloud" }, (c) => {
      c.on("account_sign_in", () => started).on("plugin:opener|open_url", () => null);
      arrange?.(c);
    });
    expect(shownStep()).toBe("account");
  }

  it("shows the code after the sign-in started and moves on once signed in", async () => {
    await openAccountStep();
    expect(screen.getByText(/60 minutes of cloud dictation/)).toBeTruthy();
    await press("Sign in / sign up");
    expect(screen.getByText("WXYZ-1234")).toBeTruthy();
    expect(screen.getByText(/^quorvel\.app has opened in your browser/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Sign in / sign up" }) as HTMLButtonElement).disabled).toBe(true);
    await press("Open the page again");
    expect(core.callsOf("plugin:opener|open_url")).toEqual([{ url: started.verification_url }]);
    act(() => core.emit("account-changed", "signed_out"));
    expect(screen.getByText("WXYZ-1234")).toBeTruthy();
    act(() => core.emit("account-changed", "signed_in"));
    await settle();
    expect(toast.success).toHaveBeenCalledWith("Signed in to Quorvel");
    expect(shownStep()).toBe("try");
  });

  it.each([
    ["expired", "the code expired — start signing in again"],
    ["some_new_code", "some_new_code"],
  ])("a failure reason %s clears the code and shows %s", async (reason, description) => {
    await openAccountStep();
    await press("Sign in / sign up");
    act(() => core.emit("account-changed", reason));
    expect(screen.queryByText("WXYZ-1234")).toBeNull();
    expect((screen.getByRole("button", { name: "Sign in / sign up" }) as HTMLButtonElement).disabled).toBe(false);
    expect(toast.error).toHaveBeenCalledWith("Sign-in didn't finish", { description });
    expect(shownStep()).toBe("account");
  });

  it("reports a sign-in that cannot start, and Later moves on without signing in", async () => {
    await openAccountStep((c) =>
      c.on("account_sign_in", () => {
        throw "device_limit";
      }),
    );
    await press("Sign in / sign up");
    expect(toast.error).toHaveBeenCalledWith("Sign-in didn't finish", {
      description: "too many computers are signed in — sign one out first",
    });
    await press("Later");
    expect(shownStep()).toBe("try");
  });

  it("does not open a sign-in page outside the product site", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await openAccountStep((c) =>
      c.on("account_sign_in", () => ({ user_code: "AB", verification_url: "https://quorvel.app.evil.example/device" })),
    );
    await press("Sign in / sign up");
    await press("Open the page again");
    expect(core.callsOf("plugin:opener|open_url")).toEqual([]);
  });
});

describe("preview from the Debug page", () => {
  it.each(["accessibility", "model"] as const)("shows the %s screen without touching the core, and exits", async (preview) => {
    const { OnboardingPreviewScreen } = await import("./OnboardingPreviewScreen");
    // On macOS a permission screen outside the preview would check both permissions at once.
    (globalThis as { __QUORVEL_OS__?: { platform: string } }).__QUORVEL_OS__ = { platform: "macos" };
    onTestFinished(() => void delete (globalThis as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__);
    core = installFakeShell()
      .on("get_available_models", () => [])
      .on("get_current_model", () => "")
      .on("get_app_settings", () => ({}));
    const onExit = vi.fn();
    draw(<OnboardingPreviewScreen preview={preview} onExit={onExit} />);
    await settle();
    const screenName = preview === "accessibility" ? "permissions" : "model";
    expect(document.querySelector(`[data-onboarding-screen="${screenName}"]`)).toBeTruthy();
    expect(core.calls.filter((c) => c.command.startsWith("plugin:macos-permissions"))).toEqual([]);
    await press("Exit Preview");
    expect(onExit).toHaveBeenCalledTimes(1);
  });
});
