import { useTranslation } from "react-i18next";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { useSettings } from "../store/useSettings";

/** The About tab's switch for automatic update checks; off and disabled while the environment locks them. */
export function UpdateChecksToggle({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { settings, updateChecksLocked, updateSetting, isUpdatingKey } = useSettings();
  const locked = updateChecksLocked === true;
  return (
    <ToggleSwitch
      checked={!locked && (settings?.update_checks_enabled ?? true)}
      onChange={(enabled) => void updateSetting("update_checks_enabled", enabled)}
      disabled={updateChecksLocked !== false}
      isUpdating={isUpdatingKey("update_checks_enabled")}
      label={t("settings.debug.updateChecks.label")}
      description={t(locked ? "settings.debug.updateChecks.lockedDescription" : "settings.debug.updateChecks.description")}
      grouped={grouped}
    />
  );
}
