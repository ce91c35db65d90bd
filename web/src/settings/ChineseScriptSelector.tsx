import { useTranslation } from "react-i18next";
import type { ChineseScript } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";

const scripts: { value: ChineseScript; label: string }[] = [
  { value: "as_transcribed", label: "asTranscribed" },
  { value: "simplified", label: "simplified" },
  { value: "traditional", label: "traditional" },
];

export function ChineseScriptSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const key = "settings.advanced.chineseScript";
  return (
    <SettingRow title={t(`${key}.title`)} description={t(`${key}.description`)} grouped={grouped}>
      <Dropdown
        options={scripts.map(({ value, label }) => ({ value, label: t(`${key}.options.${label}`) }))}
        selectedValue={getSetting("chinese_script") ?? "as_transcribed"}
        disabled={isUpdatingKey("chinese_script")}
        onSelect={(value) => void updateSetting("chinese_script", value as ChineseScript)}
      />
    </SettingRow>
  );
}
