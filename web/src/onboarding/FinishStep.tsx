import { useTranslation } from "react-i18next";
import { SectionCard } from "../components/Fields";
import { platformName } from "../foundation/platform";
import { SettingToggle } from "../settings/SettingToggle";
import { StepButtons, StepTitle, WizardFrame } from "./WizardFrame";

/** The wizard's last screen: where the app keeps running, start at login, and the way in. */
export function FinishStep({ onFinish }: { onFinish: () => void }) {
  const { t } = useTranslation();
  const advanced = "settings.advanced";
  const subtitle = platformName() === "macos" ? "wizard.finish.subtitleMac" : "wizard.finish.subtitle";
  return (
    <WizardFrame step="finish">
      <StepTitle title={t("wizard.finish.title")} subtitle={t(subtitle)} />
      <SectionCard>
        <SettingToggle
          setting="autostart_enabled"
          fallback={false}
          label={t(`${advanced}.autostart.label`)}
          description={t(`${advanced}.autostart.description`)}
          descriptionMode="inline"
          grouped
        />
      </SectionCard>
      <p className="mt-4 text-xs text-text/55">{t("wizard.finish.later")}</p>
      <StepButtons primary={t("wizard.finish.start")} onPrimary={onFinish} />
    </WizardFrame>
  );
}
