import { useTranslation } from "react-i18next";
import type { LogLevel } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";

const LEVELS: LogLevel[] = ["error", "warn", "info", "debug", "trace"];

/** The log verbosity; disabled until the settings are loaded and while it is written. */
export function LogLevelSelector() {
  const { t } = useTranslation();
  const key = "settings.debug.logLevel";
  const { getSetting, updateSetting, isUpdatingKey, isLoading } = useSettings();
  const shown = getSetting("log_level") ?? "debug";
  return (
    <SettingRow title={t(`${key}.title`)} description={t(`${key}.description`)} grouped>
      <Dropdown
        options={LEVELS.map((level) => ({ value: level, label: t(`${key}.options.${level}`) }))}
        selectedValue={shown}
        disabled={isLoading || isUpdatingKey("log_level")}
        onSelect={(level) => {
          if (level !== shown) void updateSetting("log_level", level as LogLevel);
        }}
      />
    </SettingRow>
  );
}
