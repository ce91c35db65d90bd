import type { OnboardingPreview } from "../onboarding/onboardingFlow";
import { PendingPage } from "../shell/PendingPage";

export interface DebugPageProps {
  /** Shows an onboarding screen in preview mode over the main window. */
  onPreview: (preview: OnboardingPreview) => void;
}

// Slot of the Debug page in the main window.
export function DebugPage(_props: DebugPageProps) {
  return <PendingPage labelKey="sidebar.debug" />;
}
