import type { i18n as I18n } from "i18next";
import { listen, type UnlistenFn } from "../bindings";
import { platformName } from "../foundation/platform";
import { toast } from "./toast";

interface RecordingError {
  error_type: string;
  detail?: string | null;
}

interface ModelStateEvent {
  event_type: string;
  model_name?: string | null;
  error?: string | null;
}

/** Raises the main window's error toasts for the core's failure events; returns the unsubscribe. */
export async function registerErrorToasts(i18n: I18n): Promise<UnlistenFn> {
  const t = i18n.t.bind(i18n);
  const stops = await Promise.all([
    listen<RecordingError>("recording-error", ({ payload }) => {
      if (payload.error_type === "microphone_permission_denied") {
        const platformKey = `errors.micPermissionDenied.${platformName()}`;
        const description = i18n.exists(platformKey) ? t(platformKey) : t("errors.micPermissionDenied.generic");
        toast.error(t("errors.micPermissionDeniedTitle"), { description });
      } else if (payload.error_type === "no_input_device") {
        toast.error(t("errors.noInputDeviceTitle"), { description: t("errors.noInputDevice") });
      } else {
        toast.error(t("errors.recordingFailed", { error: payload.detail || t("errors.unknown") }));
      }
    }),
    listen("paste-error", () => {
      toast.error(t("errors.pasteFailedTitle"), { description: t("errors.pasteFailed") });
    }),
    listen<string>("transcription-error", ({ payload }) => {
      toast.error(t("errors.transcriptionFailedTitle"), { description: payload });
    }),
    listen<ModelStateEvent>("model-state-changed", ({ payload }) => {
      if (payload.event_type !== "loading_failed") return;
      const model = payload.model_name || t("errors.modelLoadFailedUnknown");
      toast.error(t("errors.modelLoadFailed", { model }), { description: payload.error ?? undefined });
    }),
  ]);
  return () => stops.forEach((stop) => stop());
}
