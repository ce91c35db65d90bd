import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { SectionCard } from "../components/Fields";
import { platformName } from "../foundation/platform";
import { SettingToggle } from "../settings/SettingToggle";
import { StepButtons, StepTitle, WizardFrame } from "./WizardFrame";

/** Whether closing the window leaves the app running in a tray; null until the core has said. */
function useTrayAvailable(): boolean | null {
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let active = true;
    commands.isTrayAvailable().then(
      (answer) => active && setAvailable(answer),
      (error: unknown) => {
        console.warn("Failed to ask whether a tray shows:", error);
        if (active) setAvailable(false);
      },
    );
    return () => {
      active = false;
    };
  }, []);
  return available;
}

/** The wizard's last screen: where the app keeps running, start at login, and the way in. */
export function FinishStep({ onFinish }: { onFinish: () => void }) {
  const { t } = useTranslation();
  const advanced = "settings.advanced";
  const tray = useTrayAvailable();
  // Without a tray host closing the window quits, so the tray is promised only where one shows.
  const subtitle =
    tray === null
      ? null
      : platformName() === "macos"
        ? "wizard.finish.subtitleMac"
        : tray
          ? "wizard.finish.subtitle"
          : "wizard.finish.subtitleNoTray";
  return (
    <WizardFrame step="finish">
      <StepTitle title={t("wizard.finish.title")} subtitle={subtitle ? t(subtitle) : undefined} />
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
