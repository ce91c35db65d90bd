import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { ModelStep } from "./ModelStep";
import type { OnboardingPreview } from "./onboardingFlow";
import { PermissionStep } from "./PermissionStep";

export interface OnboardingPreviewScreenProps {
  preview: OnboardingPreview;
  onExit: () => void;
}

const ignore = () => undefined;

/** The Debug page's look at an onboarding screen: nothing is checked, requested or selected. */
export function OnboardingPreviewScreen({ preview, onExit }: OnboardingPreviewScreenProps) {
  const { t } = useTranslation();
  return (
    <div data-onboarding-preview={preview}>
      {preview === "accessibility" ? <PermissionStep preview onComplete={ignore} /> : <ModelStep preview onComplete={ignore} />}
      <div className="fixed end-4 top-4">
        <Button variant="secondary" size="sm" onClick={onExit}>
          {t("settings.debug.onboardingPreview.exitButton")}
        </Button>
      </div>
    </div>
  );
}
