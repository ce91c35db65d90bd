import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { SoundTheme } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { settingsStore, useSettings } from "../store/useSettings";

function PlayIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <path d="M6 4l14 8-14 8z" />
    </svg>
  );
}

/** The feedback sound theme, "Custom" only with both custom sounds, and a preview of start and stop. */
export function SoundThemeSelector() {
  const { t } = useTranslation();
  const key = "settings.debug.soundTheme";
  const { getSetting, updateSetting, isUpdatingKey, customSounds, playTestSound } = useSettings();
  const checkCustomSounds = () => void settingsStore.getState().checkCustomSounds();
  useEffect(checkCustomSounds, []);

  const themes: SoundTheme[] = ["marimba", "pop"];
  if (customSounds.start && customSounds.stop) themes.push("custom");
  const preview = async () => {
    await playTestSound("start");
    await playTestSound("stop");
  };

  return (
    <SettingRow title={t(`${key}.label`)} description={t(`${key}.description`)} grouped>
      <div className="flex items-center gap-1">
        <Dropdown
          options={themes.map((theme) => ({ value: theme, label: t(`${key}.options.${theme}`) }))}
          selectedValue={getSetting("sound_theme") ?? "marimba"}
          disabled={isUpdatingKey("sound_theme")}
          onOpen={checkCustomSounds}
          onSelect={(theme) => void updateSetting("sound_theme", theme as SoundTheme)}
        />
        <button
          type="button"
          title={t(`${key}.preview`)}
          aria-label={t(`${key}.preview`)}
          onClick={() => void preview()}
          className="inline-flex size-7 items-center justify-center rounded-md text-text/60 hover:bg-mid-gray/15 hover:text-text"
        >
          <PlayIcon />
        </button>
      </div>
    </SettingRow>
  );
}
