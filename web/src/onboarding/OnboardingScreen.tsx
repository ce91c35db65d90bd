import { useCallback } from "react";
import { settingsStore } from "../store/useSettings";
import { AccountStep } from "./AccountStep";
import { FinishStep } from "./FinishStep";
import { ModelStep } from "./ModelStep";
import { afterPermissionsStep, type OnboardingFlow } from "./onboardingFlow";
import { PermissionStep } from "./PermissionStep";
import { PrivacyConsentScreen } from "./PrivacyConsentScreen";
import { TryStep } from "./TryStep";

export interface OnboardingScreenProps {
  /** The flow whose step ("consent", "accessibility", "model", "account", "try" or "finish") is shown. */
  flow: OnboardingFlow;
}

/** The screen of the current onboarding step, and the moves between the steps. */
export function OnboardingScreen({ flow }: OnboardingScreenProps) {
  const { step, wasCompleted, setStep } = flow;
  const toTry = useCallback(() => setStep("try"), [setStep]);
  const afterPermissions = useCallback(() => {
    void afterPermissionsStep(wasCompleted).then(setStep);
  }, [wasCompleted, setStep]);
  const finish = () => {
    if (!wasCompleted) void settingsStore.getState().updateSetting("onboarding_completed", true);
    setStep("done");
  };

  switch (step) {
    case "consent":
      return <PrivacyConsentScreen inWizard onAnswered={() => setStep("accessibility")} />;
    case "accessibility":
      return <PermissionStep onComplete={afterPermissions} />;
    case "model":
      return <ModelStep onComplete={toTry} />;
    case "account":
      return <AccountStep onNext={toTry} />;
    case "try":
      return <TryStep onNext={() => setStep("finish")} />;
    case "finish":
      return <FinishStep onFinish={finish} />;
    default:
      return null;
  }
}
