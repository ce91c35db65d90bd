import { useTranslation } from "react-i18next";
import { Dropdown } from "../components/Dropdown";
import { applyTheme, THEMES, type Theme } from "../foundation/theme";
import { useSettings } from "../store/useSettings";

/** Applies the chosen theme to this window at once, then stores it. */
export function ThemeSelector() {
  const { t } = useTranslation();
  const { getSetting, updateSetting } = useSettings();
  const current = (getSetting("theme") as Theme | undefined) ?? "system";
  return (
    <Dropdown
      options={THEMES.map((theme) => ({ value: theme, label: t(`theme.options.${theme}`) }))}
      selectedValue={current}
      onSelect={(value) => {
        applyTheme(value as Theme);
        void updateSetting("theme", value as Theme);
      }}
    />
  );
}
