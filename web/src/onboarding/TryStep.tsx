import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { SectionCard } from "../components/Fields";
import { platformName } from "../foundation/platform";
import { CheckIcon } from "../models/icons";
import { ShortcutActivationSelector } from "../settings/shortcut/ShortcutActivationSelector";
import { ShortcutInput } from "../settings/shortcut/ShortcutInput";
import { DictationPad } from "./DictationPad";
import { StepButtons, StepTitle, WizardFrame } from "./WizardFrame";

/** The wizard's test dictation: the shortcut, two tips and the dictation pad. */
export function TryStep({ onNext }: { onNext: () => void }) {
  const { t } = useTranslation();
  const [succeeded, setSucceeded] = useState(false);
  const onSuccess = useCallback(() => setSucceeded(true), []);
  const keyTip = platformName() === "macos" ? "wizard.try.tipKeyMac" : "wizard.try.tipKey";

  return (
    <WizardFrame step="try">
      <StepTitle title={t("wizard.try.title")} subtitle={t("wizard.try.subtitle")} />
      <div className="flex flex-col gap-4">
        <SectionCard title={t("wizard.try.keyTitle")}>
          <ShortcutInput bindingId="transcribe" grouped />
          <ShortcutActivationSelector descriptionMode="inline" grouped />
        </SectionCard>
        <ul className="flex list-disc flex-col gap-1 ps-5 text-xs text-text/65">
          <li>{t("wizard.try.tipChange")}</li>
          <li>{t(keyTip)}</li>
        </ul>
        <DictationPad placeholder={t("wizard.try.placeholder")} onSuccess={onSuccess} />
        {succeeded && (
          <p data-try-success className="inline-flex items-start gap-2 text-sm font-medium text-green-600">
            <CheckIcon className="mt-0.5 size-4 shrink-0" />
            {t("wizard.try.success")}
          </p>
        )}
      </div>
      <StepButtons
        primary={t("wizard.next")}
        onPrimary={onNext}
        secondary={succeeded ? undefined : t("wizard.skip")}
        onSecondary={onNext}
      />
    </WizardFrame>
  );
}
