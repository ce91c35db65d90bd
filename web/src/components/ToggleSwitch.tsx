import type { ReactNode } from "react";
import { SettingRow } from "./SettingRow";

export interface ToggleSwitchProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  isUpdating?: boolean;
  label: ReactNode;
  description?: ReactNode;
  descriptionMode?: "tooltip" | "inline";
  grouped?: boolean;
  tooltipPosition?: "top" | "bottom";
}

/** A setting row with an on/off switch, inert while disabled or updating. */
export function ToggleSwitch({ checked, onChange, disabled = false, isUpdating = false, label, ...row }: ToggleSwitchProps) {
  const inert = disabled || isUpdating;
  return (
    <SettingRow title={label} disabled={disabled} {...row}>
      <span className="relative inline-flex">
        <button
          type="button"
          role="switch"
          aria-checked={checked}
          disabled={inert}
          onClick={() => onChange(!checked)}
          className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
            checked ? "bg-logo-primary" : "bg-mid-gray/40"
          }`}
        >
          <span className={`absolute top-0.5 size-5 rounded-full bg-white shadow-sm transition-all ${checked ? "left-5.5" : "left-0.5"}`} />
        </button>
        {isUpdating && (
          <span role="status" className="absolute inset-0 flex items-center justify-center">
            <span className="size-4 animate-spin rounded-full border-2 border-logo-primary border-t-transparent" />
          </span>
        )}
      </span>
    </SettingRow>
  );
}
