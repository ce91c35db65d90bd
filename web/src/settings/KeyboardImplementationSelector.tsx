import { useTranslation } from "react-i18next";
import { commands, type KeyboardImplementation } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { settle } from "../store/outcome";
import { settingsStore, useSettings } from "../store/useSettings";
import { toast } from "../toast/toast";
import { errorText } from "./errorText";

const implementations: { value: KeyboardImplementation; label: string }[] = [
  { value: "shell", label: "Shell Global Shortcut" },
  { value: "kestrin_keys", label: "Kestrin Keys" },
];

/** Which back end registers the global shortcuts; switching may reset bindings it cannot take. */
export function KeyboardImplementationSelector({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting } = useSettings();
  const shown = getSetting("keyboard_implementation") ?? "shell";

  const choose = async (implementation: string) => {
    if (implementation === shown) return;
    const outcome = await settle(() => commands.changeKeyboardImplementationSetting(implementation));
    if (!outcome.ok) {
      toast.error(errorText(outcome.error));
      return;
    }
    if (outcome.value.reset_bindings.length > 0) toast.warning(t("settings.debug.keyboardImplementation.bindingsReset"));
    await settingsStore.getState().refreshSettings();
  };

  return (
    <SettingRow title={t("settings.debug.keyboardImplementation.title")} description={t("settings.debug.keyboardImplementation.description")} grouped={grouped}>
      <Dropdown options={implementations} selectedValue={shown} onSelect={(value) => void choose(value)} />
    </SettingRow>
  );
}
