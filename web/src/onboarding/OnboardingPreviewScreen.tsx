import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import type { OnboardingPreview } from "./onboardingFlow";

export interface OnboardingPreviewScreenProps {
  preview: OnboardingPreview;
  onExit: () => void;
}

// Slot of the Debug page's preview of an onboarding screen, with its exit button; the screens
// themselves are not part of this build yet.
export function OnboardingPreviewScreen({ preview, onExit }: OnboardingPreviewScreenProps) {
  const { t } = useTranslation();
  return (
    <main data-pending-page={`preview-${preview}`} className="min-h-screen bg-background">
      <div className="fixed end-4 top-4">
        <Button variant="secondary" size="sm" onClick={onExit}>
          {t("settings.debug.onboardingPreview.exitButton")}
        </Button>
      </div>
    </main>
  );
}
