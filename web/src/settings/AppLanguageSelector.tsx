import { useTranslation } from "react-i18next";
import { Dropdown } from "../components/Dropdown";
import { normalizeLocale, offeredLanguages } from "../foundation/languages";
import { useSettings } from "../store/useSettings";

/** Switches every view to the chosen language at once, then stores it. */
export function AppLanguageSelector() {
  const { i18n } = useTranslation();
  const { getSetting, updateSetting } = useSettings();
  const current = normalizeLocale(getSetting("app_language")) ?? i18n.language;
  return (
    <Dropdown
      options={offeredLanguages.map((l) => ({ value: l.code, label: `${l.nativeName} (${l.name})` }))}
      selectedValue={current}
      onSelect={(code) => {
        void i18n.changeLanguage(code);
        void updateSetting("app_language", code);
      }}
    />
  );
}
