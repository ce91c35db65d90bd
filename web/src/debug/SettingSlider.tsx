import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { AppSettings } from "../bindings";
import { ResetButton } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";

type NumberKey = { [K in keyof AppSettings]-?: NonNullable<AppSettings[K]> extends number ? K : never }[keyof AppSettings];

export interface SettingSliderProps {
  setting: NumberKey;
  /** The value shown while the record lacks the field. */
  fallback: number;
  min: number;
  max: number;
  step?: number;
  title: ReactNode;
  description: ReactNode;
  format?: (value: number) => string;
}

/** A number setting on a range input that writes at every movement, with its value and a reset. */
export function SettingSlider({ setting, fallback, min, max, step = 0.01, title, description, format }: SettingSliderProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdatingKey } = useSettings();
  const value = (getSetting(setting) as number | null | undefined) ?? fallback;
  const filled = max > min ? ((Math.min(max, Math.max(min, value)) - min) / (max - min)) * 100 : 0;
  const name = typeof title === "string" ? title : setting;

  return (
    <SettingRow title={title} description={description} grouped>
      <div className="flex shrink-0 items-center gap-2">
        <input
          type="range"
          aria-label={name}
          min={min}
          max={max}
          step={step}
          value={value}
          onChange={(event) => void updateSetting(setting, Number(event.target.value) as never)}
          className="h-1.5 w-40 cursor-pointer appearance-none rounded-full accent-logo-primary"
          style={{
            background: `linear-gradient(to right, var(--color-logo-primary) ${filled}%, color-mix(in oklab, var(--color-mid-gray) 30%, transparent) ${filled}%)`,
          }}
        />
        <span data-slider-value className="w-16 text-end font-mono text-xs text-text/80">
          {format ? format(value) : value.toFixed(2)}
        </span>
        <ResetButton
          ariaLabel={`${t("common.reset")} ${name}`}
          disabled={isUpdatingKey(setting)}
          onClick={() => void resetSetting(setting)}
        />
      </div>
    </SettingRow>
  );
}

/** The millisecond form: steps of whole milliseconds, shown as "120ms". */
export function DelaySlider(props: Omit<SettingSliderProps, "format">) {
  return <SettingSlider {...props} format={(value) => `${Math.round(value)}ms`} />;
}
