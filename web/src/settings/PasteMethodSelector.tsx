import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import type { PasteMethod } from "../bindings";
import { Dropdown, type DropdownOption } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { osType } from "../foundation/platform";
import { useSettings } from "../store/useSettings";

/**
 * The paste methods offered: the clipboard with the system's paste keystroke and none; where the
 * core also sends the terminal keystrokes (not on macOS), those too. "Direct" typing is not
 * offered; a stored "direct" is shown, but cannot be chosen again.
 */
export function pasteMethodOptions(stored: PasteMethod, platform: string, t: TFunction): DropdownOption[] {
  const key = "settings.advanced.pasteMethod.options";
  const macos = platform === "macos";
  const options: DropdownOption[] = [{ value: "ctrl_v", label: t(`${key}.clipboard`, { modifier: macos ? "Cmd" : "Ctrl" }) }];
  if (!macos) {
    options.push({ value: "ctrl_shift_v", label: t(`${key}.clipboardCtrlShiftV`) });
    options.push({ value: "shift_insert", label: t(`${key}.clipboardShiftInsert`) });
  }
  if (stored === "direct") options.push({ value: "direct", label: t(`${key}.direct`), disabled: true });
  options.push({ value: "none", label: t(`${key}.none`) });
  return options;
}

export function PasteMethodSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const stored = getSetting("paste_method") ?? "ctrl_v";
  return (
    <SettingRow
      title={t("settings.advanced.pasteMethod.title")}
      description={t("settings.advanced.pasteMethod.description")}
      tooltipPosition="bottom"
      grouped={grouped}
    >
      <Dropdown
        options={pasteMethodOptions(stored, osType(), t)}
        selectedValue={stored}
        disabled={isUpdatingKey("paste_method")}
        onSelect={(value) => void updateSetting("paste_method", value as PasteMethod)}
      />
    </SettingRow>
  );
}
