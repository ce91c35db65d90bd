import { useTranslation } from "react-i18next";
import type { RecordingRetentionPeriod } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";

const periods: { value: RecordingRetentionPeriod; label: string }[] = [
  { value: "never", label: "never" },
  { value: "preserve_limit", label: "preserveLimit" },
  { value: "days3", label: "days3" },
  { value: "weeks2", label: "weeks2" },
  { value: "months3", label: "months3" },
];

export function RecordingRetentionPeriodSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const key = "settings.debug.recordingRetention";
  const count = getSetting("history_limit") ?? 5;
  return (
    <SettingRow title={t(`${key}.title`)} description={t(`${key}.description`)} grouped={grouped}>
      <Dropdown
        options={periods.map(({ value, label }) => ({ value, label: t(`${key}.${label}`, { count }) }))}
        selectedValue={getSetting("recording_retention_period") ?? "never"}
        placeholder={t(`${key}.placeholder`)}
        disabled={isUpdatingKey("recording_retention_period")}
        onSelect={(value) => void updateSetting("recording_retention_period", value as RecordingRetentionPeriod)}
      />
    </SettingRow>
  );
}
