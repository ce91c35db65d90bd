import { useTranslation } from "react-i18next";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { AppLanguageSelector } from "./AppLanguageSelector";
import { MicrophoneSelector } from "./MicrophoneSelector";
import { OverlaySelectors } from "./OverlaySelectors";
import { PasteMethodSelector } from "./PasteMethodSelector";
import { SettingToggle } from "./SettingToggle";
import { ShortcutActivationSelector } from "./shortcut/ShortcutActivationSelector";
import { ShortcutInput } from "./shortcut/ShortcutInput";
import { SystemShortcutsNotice } from "./shortcut/SystemShortcutsNotice";
import { ThemeSelector } from "./ThemeSelector";

/** The first settings tab: shortcuts and microphone, text insertion, start-up and appearance. */
export function GeneralTab() {
  const { t } = useTranslation();
  const advanced = "settings.advanced";
  return (
    <div className="flex flex-col gap-6">
      <SectionCard title={t("orvana.groups.shortcut")}>
        <SystemShortcutsNotice />
        <ShortcutInput bindingId="transcribe" grouped />
        <ShortcutActivationSelector grouped />
        <ShortcutInput bindingId="cancel" grouped />
        <MicrophoneSelector grouped />
      </SectionCard>

      <SectionCard title={t("orvana.groups.insertion")}>
        <SettingToggle
          setting="auto_paste"
          fallback
          showsWriting={false}
          label={t("orvana.insertion.autoPaste")}
          description={t("orvana.insertion.autoPasteDescription")}
          grouped
        />
        <SettingToggle
          setting="append_trailing_space"
          fallback={false}
          label={t("settings.debug.appendTrailingSpace.label")}
          description={t("settings.debug.appendTrailingSpace.description")}
          grouped
        />
        <PasteMethodSelector grouped />
      </SectionCard>

      <SectionCard title={t("orvana.groups.system")}>
        <SettingToggle
          setting="autostart_enabled"
          fallback={false}
          label={t(`${advanced}.autostart.label`)}
          description={t(`${advanced}.autostart.description`)}
          grouped
        />
        <SettingToggle
          setting="start_hidden"
          fallback={false}
          label={t(`${advanced}.startHidden.label`)}
          description={t(`${advanced}.startHidden.description`)}
          tooltipPosition="bottom"
          grouped
        />
        <SettingToggle
          setting="show_tray_icon"
          fallback
          label={t(`${advanced}.showTrayIcon.label`)}
          description={t(`${advanced}.showTrayIcon.description`)}
          tooltipPosition="bottom"
          grouped
        />
        <OverlaySelectors grouped />
        <SettingRow title={t("appLanguage.title")} description={t("appLanguage.description")} grouped>
          <AppLanguageSelector />
        </SettingRow>
        <SettingRow title={t("theme.title")} description={t("theme.description")} grouped>
          <ThemeSelector />
        </SettingRow>
      </SectionCard>
    </div>
  );
}
