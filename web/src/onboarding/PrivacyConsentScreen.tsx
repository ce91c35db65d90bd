import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { Button } from "../components/Button";
import { GlobeIcon } from "../models/icons";
import { openLegalDocument } from "../settings/openLegalDocument";
import { settingsStore } from "../store/useSettings";
import { LaptopIcon, MicrophoneIcon, SparkleIcon, UserIcon } from "./icons";
import { StepTitle, WizardFrame } from "./WizardFrame";

export interface PrivacyConsentScreenProps {
  /** Called once the user's answer was stored and the settings were read again. */
  onAnswered: () => void;
  /** Whether the wizard's progress dots are shown (the first start) or not (a newer notice). */
  inWizard?: boolean;
}

const ITEMS: { key: string; icon: ReactNode }[] = [
  { key: "speech", icon: <MicrophoneIcon className="size-4" /> },
  { key: "cleanup", icon: <SparkleIcon className="size-4" /> },
  { key: "account", icon: <UserIcon className="size-4" /> },
  { key: "abroad", icon: <GlobeIcon className="size-4" /> },
  { key: "local", icon: <LaptopIcon className="size-4" /> },
];

/** The data notice: what goes where, and the answer (accept, or local mode only). */
export function PrivacyConsentScreen({ onAnswered, inWizard = false }: PrivacyConsentScreenProps) {
  const { t } = useTranslation();
  const [answering, setAnswering] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  // An answer that was not stored leaves the notice in place: the user tries again.
  const answer = async (localOnly: boolean) => {
    setAnswering(true);
    setFailure(null);
    try {
      await commands.acceptPrivacyNotice(localOnly);
    } catch (error) {
      console.warn("Failed to store the data-notice answer:", error);
      setFailure(error instanceof Error ? error.message : String(error));
      setAnswering(false);
      return;
    }
    await settingsStore.getState().refreshSettings();
    setAnswering(false);
    onAnswered();
  };

  return (
    <WizardFrame step={inWizard ? "consent" : null}>
      <StepTitle title={t("orvana.privacy.title")} subtitle={t("orvana.privacy.intro")} />
      <ul className="flex flex-col divide-y divide-mid-gray/15 rounded-2xl border border-mid-gray/20 bg-surface-strong">
        {ITEMS.map(({ key, icon }) => (
          <li key={key} data-item={key} className="flex gap-3 px-4 py-3">
            <span className="mt-0.5 flex size-7 shrink-0 items-center justify-center rounded-full bg-logo-primary/15 text-logo-primary">
              {icon}
            </span>
            <div className="min-w-0">
              <h2 className="text-sm font-semibold">{t(`orvana.privacy.items.${key}.title`)}</h2>
              <p className="text-xs leading-relaxed text-text/70">{t(`orvana.privacy.items.${key}.body`)}</p>
            </div>
          </li>
        ))}
      </ul>
      <button
        type="button"
        onClick={() => void openLegalDocument(t, "privacy")}
        className="mt-3 text-sm font-medium text-logo-primary hover:underline"
      >
        {t("orvana.privacy.readFull")}
      </button>
      <div className="mt-6 flex flex-col items-center gap-2">
        <Button size="lg" className="w-full max-w-sm" disabled={answering} onClick={() => void answer(false)}>
          {t("orvana.privacy.accept")}
        </Button>
        <Button variant="ghost" className="w-full max-w-sm" disabled={answering} onClick={() => void answer(true)}>
          {t("orvana.privacy.localOnly")}
        </Button>
        {failure !== null && (
          <p role="alert" className="max-w-md text-center text-sm text-error">
            {t("orvana.privacy.answerFailed", { error: failure })}
          </p>
        )}
        <p className="max-w-md text-center text-xs text-text/55">{t("orvana.privacy.localOnlyHint")}</p>
      </div>
    </WizardFrame>
  );
}
