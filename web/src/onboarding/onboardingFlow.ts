import { useCallback, useEffect, useState } from "react";
import { commands, invoke } from "../bindings";
import { platformName } from "../foundation/platform";

export type OnboardingStep = "consent" | "accessibility" | "model" | "account" | "try" | "finish" | "done";
export type OnboardingPreview = "accessibility" | "model";

/** The window event the About tab dispatches to walk through the wizard again. */
export const REPLAY_ONBOARDING_EVENT = "qvl-replay-onboarding";

export interface FirstRunResult {
  step: OnboardingStep;
  wasCompleted: boolean;
}

async function permissionsMissing(): Promise<boolean> {
  const [accessibility, microphone] = await Promise.all([
    invoke<boolean>("plugin:macos-permissions|check_accessibility_permission"),
    invoke<boolean>("plugin:macos-permissions|check_microphone_permission"),
  ]);
  return !accessibility || !microphone;
}

/** Decides the first onboarding step from the stored settings, the data notice and the permissions. */
export async function firstRunCheck(): Promise<FirstRunResult> {
  try {
    const settings = await commands.getAppSettings();
    const record = settings.status === "ok" ? settings.data : null;
    if (record?.onboarding_completed === true) {
      if (platformName() === "macos") {
        try {
          if (await permissionsMissing()) {
            const shown = await commands.showMainWindowCommand().catch((error: unknown) => ({ status: "error", error }));
            if (shown.status === "error") console.warn("Failed to show main window for permission onboarding:", shown.error);
            return { step: "accessibility", wasCompleted: true };
          }
        } catch (error) {
          console.warn("Failed to check macOS permissions:", error);
        }
      }
      return { step: "done", wasCompleted: true };
    }
    const status = await commands.getOrvanaStatus();
    const consent = record?.privacy_consent_version ?? 0;
    return { step: consent >= status.privacy_notice_version ? "accessibility" : "consent", wasCompleted: false };
  } catch (error) {
    console.warn("Failed to check onboarding status:", error);
    return { step: "accessibility", wasCompleted: false };
  }
}

/**
 * The step after the permission screen: done for a user who had completed onboarding; the model
 * screen for the local provider; the account step for the cloud provider while signed out; else
 * the test dictation.
 */
export async function afterPermissionsStep(wasCompleted: boolean): Promise<OnboardingStep> {
  if (wasCompleted) return "done";
  try {
    const settings = await commands.getAppSettings();
    if (settings.status !== "ok") return "try";
    const provider = settings.data.speech_provider;
    if (provider === "local") return "model";
    if (provider !== "quorvel_cloud") return "try";
    const account = await commands.accountStatus();
    return account.status === "error" || account.data === null ? "account" : "try";
  } catch (error) {
    console.warn("Failed to choose the step after permissions:", error);
    return "try";
  }
}

export interface OnboardingFlow {
  /** Null until the first-run check has decided. */
  step: OnboardingStep | null;
  wasCompleted: boolean;
  preview: OnboardingPreview | null;
  setStep: (step: OnboardingStep) => void;
  setPreview: (preview: OnboardingPreview | null) => void;
}

/** The root view's onboarding state: the first-run check when mounted, and the replay event. */
export function useOnboardingFlow(): OnboardingFlow {
  const [step, setStep] = useState<OnboardingStep | null>(null);
  const [wasCompleted, setWasCompleted] = useState(false);
  const [preview, setPreview] = useState<OnboardingPreview | null>(null);

  useEffect(() => {
    let active = true;
    void firstRunCheck().then((result) => {
      if (!active) return;
      setWasCompleted(result.wasCompleted);
      setStep(result.step);
    });
    const replay = () => setStep("try");
    window.addEventListener(REPLAY_ONBOARDING_EVENT, replay);
    return () => {
      active = false;
      window.removeEventListener(REPLAY_ONBOARDING_EVENT, replay);
    };
  }, []);

  return {
    step,
    wasCompleted,
    preview,
    setStep: useCallback((next: OnboardingStep) => setStep(next), []),
    setPreview: useCallback((next: OnboardingPreview | null) => setPreview(next), []),
  };
}
