import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { ResetButton } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { DEFAULT_DEVICE } from "../store/settingsStore";
import { settingsStore, useSettings } from "../store/useSettings";

/** Whether the core reports a laptop; a failure counts as no. */
function useIsLaptop(): boolean {
  const [laptop, setLaptop] = useState(false);
  useEffect(() => {
    let active = true;
    commands.isLaptop().then(
      (reply) => {
        if (reply.status === "error") console.warn("Failed to check for a laptop:", reply.error);
        else if (active) setLaptop(reply.data === true);
      },
      (error: unknown) => console.warn("Failed to check for a laptop:", error),
    );
    return () => {
      active = false;
    };
  }, []);
  return laptop;
}

function ClamshellRow() {
  const { t } = useTranslation();
  const { getSetting, updateSetting, resetSetting, isUpdatingKey, isLoading, audioDevices } = useSettings();
  useEffect(() => void settingsStore.getState().refreshAudioDevices(), []);

  const stored = getSetting("clamshell_microphone");
  const selected = !stored || stored === "default" ? DEFAULT_DEVICE.name : stored;
  const writing = isUpdatingKey("clamshell_microphone");
  const waiting = isLoading || audioDevices.length === 0;
  const microphone = "settings.sound.microphone";

  return (
    <SettingRow
      title={t("settings.debug.clamshellMicrophone.title")}
      description={t("settings.debug.clamshellMicrophone.description")}
      grouped
    >
      <div className="flex items-center gap-1">
        <Dropdown
          options={audioDevices.map((device) => ({ value: device.name, label: device.name }))}
          selectedValue={waiting ? null : selected}
          placeholder={t(waiting ? `${microphone}.loading` : `${microphone}.placeholder`)}
          disabled={writing || waiting}
          onOpen={() => void settingsStore.getState().refreshAudioDevices()}
          onSelect={(name) => void updateSetting("clamshell_microphone", name)}
        />
        <ResetButton
          ariaLabel={t("common.reset")}
          disabled={writing || isLoading}
          onClick={() => void resetSetting("clamshell_microphone")}
        />
      </div>
    </SettingRow>
  );
}

/** The microphone used with the lid closed; only on a laptop. */
export function ClamshellMicrophoneSelector() {
  return useIsLaptop() ? <ClamshellRow /> : null;
}
