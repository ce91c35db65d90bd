import type { TFunction } from "i18next";
import { settingsStore } from "../../store/useSettings";
import { toast } from "../../toast/toast";
import { errorText } from "../errorText";
import { formatBinding } from "./keyNames";

function bindingName(t: TFunction, id: string): string {
  const binding = settingsStore.getState().settings?.bindings?.[id];
  return t(`settings.general.shortcut.bindings.${id}.name`, { defaultValue: binding?.name ?? id });
}

/** The one-click change of a refused shortcut to a free combination, with what came of it. */
export async function takeFreeShortcut(t: TFunction, id: string): Promise<void> {
  try {
    const taken = await settingsStore.getState().changeToFreeBinding(id);
    toast.success(t("shortcutClash.changed", { name: bindingName(t, id), shortcut: formatBinding(taken) }));
  } catch (error) {
    toast.error(t("shortcutClash.failed", { error: errorText(error) }));
  }
}

/** Reset: says so when the default was taken and another combination came instead, or why it failed. */
export async function resetShortcut(t: TFunction, id: string): Promise<void> {
  const { resetBinding, defaultSettings } = settingsStore.getState();
  try {
    const taken = await resetBinding(id);
    const wanted = defaultSettings?.bindings?.[id]?.current_binding;
    if (taken && wanted && taken !== wanted) {
      toast.warning(t("shortcutClash.defaultTaken", { name: bindingName(t, id), shortcut: formatBinding(taken) }));
    }
  } catch (error) {
    toast.error(t("shortcutClash.resetFailed", { error: errorText(error) }));
  }
}
