import { useTranslation } from "react-i18next";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { useSettings } from "../store/useSettings";

/**
 * The About tab's switch for automatic update checks; off and disabled while the environment
 * locks them or the build has no updater, with the reason as its description.
 */
export function UpdateChecksToggle({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { settings, updateChecksLocked, updaterConfigured, updateSetting, isUpdatingKey } = useSettings();
  const locked = updateChecksLocked === true;
  const description = !locked
    ? "settings.debug.updateChecks.description"
    : updaterConfigured === false
      ? "settings.debug.updateChecks.unconfiguredDescription"
      : "settings.debug.updateChecks.lockedDescription";
  return (
    <ToggleSwitch
      checked={!locked && (settings?.update_checks_enabled ?? true)}
      onChange={(enabled) => void updateSetting("update_checks_enabled", enabled)}
      disabled={updateChecksLocked !== false}
      isUpdating={isUpdatingKey("update_checks_enabled")}
      label={t("settings.debug.updateChecks.label")}
      description={t(description)}
      grouped={grouped}
    />
  );
}
