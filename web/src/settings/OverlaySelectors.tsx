import { useTranslation } from "react-i18next";
import type { OverlayPosition, OverlayStyle } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";

const styles: OverlayStyle[] = ["none", "minimal", "live"];
const positions: OverlayPosition[] = ["bottom", "top"];

/** The overlay's style and, unless it is hidden, its position. */
export function OverlaySelectors({ grouped = false }: { grouped?: boolean }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const style = getSetting("overlay_style") ?? "live";
  const position: OverlayPosition = getSetting("overlay_position") === "top" ? "top" : "bottom";
  const key = "settings.advanced.overlay";
  return (
    <>
      <SettingRow title={t(`${key}.style.title`)} description={t(`${key}.style.description`)} grouped={grouped}>
        <Dropdown
          options={styles.map((value) => ({ value, label: t(`${key}.style.options.${value}`) }))}
          selectedValue={style}
          disabled={isUpdatingKey("overlay_style")}
          onSelect={(value) => void updateSetting("overlay_style", value as OverlayStyle)}
        />
      </SettingRow>
      {style !== "none" && (
        <SettingRow title={t(`${key}.position.title`)} description={t(`${key}.position.description`)} grouped={grouped}>
          <Dropdown
            options={positions.map((value) => ({ value, label: t(`${key}.position.options.${value}`) }))}
            selectedValue={position}
            disabled={isUpdatingKey("overlay_position")}
            onSelect={(value) => void updateSetting("overlay_position", value as OverlayPosition)}
          />
        </SettingRow>
      )}
    </>
  );
}
