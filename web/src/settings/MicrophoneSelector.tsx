import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dropdown } from "../components/Dropdown";
import { ResetButton } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { DEFAULT_DEVICE } from "../store/settingsStore";
import { settingsStore, useSettings } from "../store/useSettings";

/** The microphone row: "System default" and the devices the core reports. */
export function MicrophoneSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdatingKey, isLoading, audioDevices } = useSettings();
  const [devicesLoaded, setDevicesLoaded] = useState(false);

  useEffect(() => {
    let current = true;
    void settingsStore
      .getState()
      .refreshAudioDevices()
      .then(() => current && setDevicesLoaded(true));
    return () => {
      current = false;
    };
  }, []);

  const stored = getSetting("selected_microphone");
  const selected = !stored || stored === "default" ? DEFAULT_DEVICE.name : stored;
  const writing = isUpdatingKey("selected_microphone");
  const waiting = isLoading || !devicesLoaded || audioDevices.length === 0;
  const options = audioDevices.map((device) => ({
    value: device.name,
    label: device === audioDevices[0] ? t("settings.sound.microphone.systemDefault") : device.name,
  }));

  return (
    <SettingRow title={t("settings.sound.microphone.title")} description={t("settings.sound.microphone.description")} grouped={grouped}>
      <div className="flex items-center gap-1">
        <Dropdown
          options={options}
          selectedValue={waiting ? null : selected}
          placeholder={t(waiting ? "settings.sound.microphone.loading" : "settings.sound.microphone.placeholder")}
          disabled={writing || waiting}
          onOpen={() => void settingsStore.getState().refreshAudioDevices()}
          onSelect={(name) => void updateSetting("selected_microphone", name)}
        />
        <ResetButton
          ariaLabel={t("common.reset")}
          disabled={writing || isLoading}
          onClick={() => void resetSetting("selected_microphone")}
        />
      </div>
    </SettingRow>
  );
}
