import type { ReactNode } from "react";
import type { AppSettings } from "../bindings";
import { ToggleSwitch } from "../components/ToggleSwitch";
import { useSettings } from "../store/useSettings";

type FlagKey = { [K in keyof AppSettings]-?: NonNullable<AppSettings[K]> extends boolean ? K : never }[keyof AppSettings];

export interface SettingToggleProps {
  setting: FlagKey;
  /** The state shown while the record lacks the field. */
  fallback: boolean;
  label: ReactNode;
  description?: ReactNode;
  descriptionMode?: "tooltip" | "inline";
  tooltipPosition?: "top" | "bottom";
  /** Whether the switch shows a spinner and ignores clicks while its write runs. */
  showsWriting?: boolean;
  disabled?: boolean;
  grouped?: boolean;
}

/** A switch bound to one on/off setting of the settings store. */
export function SettingToggle({ setting, fallback, showsWriting = true, ...row }: SettingToggleProps) {
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  return (
    <ToggleSwitch
      checked={(getSetting(setting) as boolean | undefined) ?? fallback}
      isUpdating={showsWriting && isUpdatingKey(setting)}
      onChange={(value) => void updateSetting(setting, value as never)}
      {...row}
    />
  );
}
