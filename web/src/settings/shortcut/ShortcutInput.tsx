import { useTranslation } from "react-i18next";
import { ResetButton } from "../../components/Fields";
import { SettingRow } from "../../components/SettingRow";
import { useSettings } from "../../store/useSettings";
import { BrowserKeyCapture } from "./BrowserKeyCapture";
import { HookKeyCapture } from "./HookKeyCapture";
import { resetShortcut, takeFreeShortcut } from "./replaceShortcut";
import { useShortcutClashes } from "./useShortcutClashes";

export interface ShortcutInputProps {
  bindingId: string;
  descriptionMode?: "tooltip" | "inline";
  grouped?: boolean;
}

/** The row of one global shortcut: its current keys, a capture on click and a reset. */
export function ShortcutInput({ bindingId, descriptionMode = "tooltip", grouped = false }: ShortcutInputProps) {
  const { t } = useTranslation();
  const { settings, isLoading, isUpdatingKey } = useSettings();
  const clash = useShortcutClashes().find((entry) => entry.binding_id === bindingId);
  const bindings = settings?.bindings ?? {};
  const binding = bindings[bindingId];
  const row = { descriptionMode, grouped };

  if (isLoading || !binding) {
    const description = isLoading || Object.keys(bindings).length === 0 ? "settings.general.shortcut.description" : "settings.general.shortcut.notFound";
    const content = isLoading ? "settings.general.shortcut.loading" : "settings.general.shortcut.none";
    return (
      <SettingRow title={t("settings.general.shortcut.title")} description={t(description)} {...row}>
        <span className="text-sm text-text/60">{t(content)}</span>
      </SettingRow>
    );
  }

  const key = `settings.general.shortcut.bindings.${bindingId}`;
  const Capture = settings?.keyboard_implementation === "kestrin_keys" ? HookKeyCapture : BrowserKeyCapture;
  return (
    <SettingRow
      title={t(`${key}.name`, { defaultValue: binding.name })}
      description={t(`${key}.description`, { defaultValue: binding.description })}
      {...row}
    >
      <div className="flex flex-col items-end gap-1">
        <div className="flex items-center gap-1">
          <Capture id={bindingId} binding={binding.current_binding} />
          <ResetButton
            ariaLabel={t("common.reset")}
            disabled={isUpdatingKey(`binding_${bindingId}`)}
            onClick={() => void resetShortcut(t, bindingId)}
          />
        </div>
        {clash?.kind === "keys_left_to_desktop" && (
          <div role="status" data-shortcut-clash={bindingId} className="max-w-80 text-right text-xs text-warning">
            {t("shortcutClash.rowWithoutKeys", { entry: clash.desktop_entry, command: clash.command })}
          </div>
        )}
        {clash && clash.kind !== "keys_left_to_desktop" && (
          <div role="status" data-shortcut-clash={bindingId} className="flex max-w-80 items-center gap-2 text-xs text-warning">
            <span className="min-w-0 flex-1 text-right">{t("shortcutClash.row", { reason: clash.reason })}</span>
            <button
              type="button"
              disabled={isUpdatingKey(`binding_${bindingId}`)}
              onClick={() => void takeFreeShortcut(t, bindingId)}
              className="shrink-0 font-medium hover:underline disabled:opacity-50"
            >
              {t("shortcutClash.useFree")}
            </button>
          </div>
        )}
      </div>
    </SettingRow>
  );
}
