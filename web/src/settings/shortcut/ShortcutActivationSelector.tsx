import { useTranslation } from "react-i18next";
import type { ShortcutActivation } from "../../bindings";
import { Dropdown } from "../../components/Dropdown";
import { SettingRow } from "../../components/SettingRow";
import { useSettings } from "../../store/useSettings";

const activations: { value: ShortcutActivation; label: string }[] = [
  { value: "hold_or_toggle", label: "holdOrToggle" },
  { value: "push_to_talk", label: "pushToTalk" },
  { value: "toggle", label: "toggle" },
];

/** How the shortcut starts and ends a dictation. */
export function ShortcutActivationSelector({ descriptionMode = "tooltip", grouped = false }: { descriptionMode?: "tooltip" | "inline"; grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const prefix = "settings.general.shortcutActivation";
  return (
    <SettingRow title={t(`${prefix}.title`)} description={t(`${prefix}.description`)} descriptionMode={descriptionMode} grouped={grouped}>
      <Dropdown
        align="right"
        menuClassName="w-80 max-w-[calc(100vw-2rem)]"
        options={activations.map(({ value, label }) => ({
          value,
          label: t(`${prefix}.options.${label}`),
          description: t(`${prefix}.descriptions.${value}`),
        }))}
        selectedValue={getSetting("shortcut_activation") ?? "hold_or_toggle"}
        disabled={isUpdatingKey("shortcut_activation")}
        onSelect={(value) => void updateSetting("shortcut_activation", value as ShortcutActivation)}
      />
    </SettingRow>
  );
}
