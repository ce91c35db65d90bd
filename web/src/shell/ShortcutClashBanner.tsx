import { useTranslation } from "react-i18next";
import { formatBinding } from "../settings/shortcut/keyNames";
import { takeFreeShortcut } from "../settings/shortcut/replaceShortcut";
import { useShortcutClashes } from "../settings/shortcut/useShortcutClashes";
import { useSettings } from "../store/useSettings";
import { WarningIcon } from "./icons";

/**
 * Names each shortcut the desktop refused to register and why, with the change one click away, and
 * each the desktop took without keys, with where the desktop takes them.
 */
export function ShortcutClashBanner({ onOpenSettings }: { onOpenSettings: () => void }) {
  const { t } = useTranslation();
  const clashes = useShortcutClashes();
  const { settings, isUpdatingKey } = useSettings();
  if (clashes.length === 0) return null;

  return (
    <div role="alert" className="flex flex-col gap-2 rounded-[20px] border border-warning/30 bg-warning/10 px-4 py-3 text-sm">
      {clashes.map((clash) => {
        const name = t(`settings.general.shortcut.bindings.${clash.binding_id}.name`, {
          defaultValue: settings?.bindings?.[clash.binding_id]?.name ?? clash.binding_id,
        });
        if (clash.kind === "keys_left_to_desktop") {
          // The desktop holds the binding and takes its keys in its own settings: nothing to change here.
          return (
            <div key={clash.binding_id} data-shortcut-clash={clash.binding_id} className="flex items-center gap-3">
              <WarningIcon className="size-4 shrink-0 text-warning" />
              <p className="min-w-0 flex-1">
                {t("shortcutClash.withoutKeys", { name, entry: clash.desktop_entry, command: clash.command })}
              </p>
            </div>
          );
        }
        return (
          <div key={clash.binding_id} data-shortcut-clash={clash.binding_id} className="flex items-center gap-3">
            <WarningIcon className="size-4 shrink-0 text-warning" />
            <p className="min-w-0 flex-1">
              {t("shortcutClash.banner", { name, shortcut: formatBinding(clash.shortcut), reason: clash.reason })}
            </p>
            <button
              type="button"
              disabled={isUpdatingKey(`binding_${clash.binding_id}`)}
              onClick={() => void takeFreeShortcut(t, clash.binding_id)}
              className="shrink-0 font-medium text-warning hover:underline disabled:opacity-50"
            >
              {t("shortcutClash.useFree")}
            </button>
            <button type="button" onClick={onOpenSettings} className="shrink-0 text-text/70 hover:underline">
              {t("shortcutClash.openSettings")}
            </button>
          </div>
        );
      })}
    </div>
  );
}
