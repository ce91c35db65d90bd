import type { TFunction } from "i18next";
import { settle } from "../../store/outcome";
import { settingsStore } from "../../store/useSettings";
import { toast } from "../../toast/toast";
import { errorText } from "../errorText";

/** Writes a recorded binding; when the core refuses it, says why and writes the previous one back. */
export async function commitBinding(t: TFunction, id: string, binding: string, previous: string): Promise<void> {
  const { updateBinding } = settingsStore.getState();
  try {
    await updateBinding(id, binding);
  } catch (error) {
    toast.error(t("settings.general.shortcut.errors.set", { error: errorText(error) }));
    if (!previous) return;
    try {
      await updateBinding(id, previous);
    } catch {
      toast.error(t("settings.general.shortcut.errors.reset"));
    }
  }
}

/** Writes back the binding that was in force before a cancelled capture. */
export async function restoreBinding(t: TFunction, id: string, previous: string): Promise<void> {
  if (!previous) return;
  try {
    await settingsStore.getState().updateBinding(id, previous);
  } catch {
    toast.error(t("settings.general.shortcut.errors.restore"));
  }
}

/** Runs a capture command whose failure is only logged. */
export async function logFailure(what: string, call: () => Promise<unknown>): Promise<void> {
  const outcome = await settle(call);
  if (!outcome.ok) console.error(`Failed to ${what}:`, outcome.error);
}
