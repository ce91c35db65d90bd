import { LogoBlock } from "../components/LogoBlock";
import type { OnboardingFlow } from "./onboardingFlow";

export interface OnboardingScreenProps {
  /** The flow whose step ("consent", "accessibility", "model", "account", "try" or "finish") is shown. */
  flow: OnboardingFlow;
}

// Slot of the onboarding screens; the step screens are not part of this build yet.
export function OnboardingScreen({ flow }: OnboardingScreenProps) {
  return (
    <main data-pending-page={`onboarding-${flow.step}`} className="flex min-h-screen items-center justify-center bg-frame text-white">
      <LogoBlock width={240} />
    </main>
  );
}
