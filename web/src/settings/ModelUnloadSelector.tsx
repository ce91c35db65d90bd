import { useTranslation } from "react-i18next";
import { commands, type ModelUnloadTimeout } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { settle } from "../store/outcome";
import { settingsStore, useSettings } from "../store/useSettings";

const timeouts: ModelUnloadTimeout[] = ["never", "immediately", "min2", "min5", "min10", "min15", "hour1"];

/** When an idle local model is unloaded; the 15-second choice only in debug mode. */
export function ModelUnloadSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting } = useSettings();
  const offered = getSetting("debug_mode") ? [...timeouts, "sec15" as const] : timeouts;

  const choose = async (timeout: ModelUnloadTimeout) => {
    const outcome = await settle(() => commands.setModelUnloadTimeout(timeout));
    if (!outcome.ok) {
      console.error("Failed to set the model unload timeout:", outcome.error);
      return;
    }
    settingsStore.setState((s) => (s.settings ? { settings: { ...s.settings, model_unload_timeout: timeout } } : {}));
  };

  return (
    <SettingRow title={t("settings.advanced.modelUnload.title")} description={t("settings.advanced.modelUnload.description")} grouped={grouped}>
      <Dropdown
        options={offered.map((value) => ({ value, label: t(`settings.advanced.modelUnload.options.${value}`) }))}
        selectedValue={getSetting("model_unload_timeout") ?? "never"}
        onSelect={(value) => void choose(value as ModelUnloadTimeout)}
      />
    </SettingRow>
  );
}
