import { LogoBlock } from "../components/LogoBlock";

export interface PrivacyConsentScreenProps {
  /** Called once the user's answer was stored. */
  onAnswered: () => void;
}

// Slot of the data-notice screen shown after onboarding while the stored consent is older than
// the notice; the screen is not part of this build yet.
export function PrivacyConsentScreen(_props: PrivacyConsentScreenProps) {
  return (
    <main data-pending-page="privacy-consent" className="flex min-h-screen items-center justify-center bg-frame text-white">
      <LogoBlock width={240} />
    </main>
  );
}
