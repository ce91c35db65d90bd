import type { TFunction } from "i18next";
import type { ModelState } from "./modelStore";
import { modelDisplayName } from "./modelText";

export type LoadStatus = "unloaded" | "loading" | "ready" | "error" | "none";
export type ShownStatus = LoadStatus | "downloading" | "verifying" | "extracting";

type Tracking = Pick<ModelState, "models" | "verifyingModels" | "extractingModels" | "downloadProgress">;

export function clampPercent(percentage: number): number {
  return Math.max(0, Math.min(100, percentage));
}

/** What the dot shows: verification, then extraction, then downloads, then the load status. */
export function shownStatus(state: Tracking, load: LoadStatus): ShownStatus {
  if (Object.keys(state.verifyingModels).length > 0) return "verifying";
  if (Object.keys(state.extractingModels).length > 0) return "extracting";
  if (Object.keys(state.downloadProgress).length > 0) return "downloading";
  return load;
}

/** The selector's text; the first match wins. `shownModel` is the pending selection or the current model. */
export function statusText(state: Tracking, load: LoadStatus, error: string | null, shownModel: string, t: TFunction): string {
  const nameOf = (id: string) => {
    const model = state.models.find((m) => m.id === id);
    return model ? modelDisplayName(model, t) : id;
  };
  const verifying = Object.keys(state.verifyingModels);
  if (verifying.length === 1) return t("modelSelector.verifying", { modelName: nameOf(verifying[0]) });
  if (verifying.length > 1) return t("modelSelector.verifyingGeneric");
  const extracting = Object.keys(state.extractingModels);
  if (extracting.length === 1) return t("modelSelector.extracting", { modelName: nameOf(extracting[0]) });
  if (extracting.length > 1) return t("modelSelector.extractingMultiple", { count: extracting.length });
  const downloads = Object.values(state.downloadProgress);
  if (downloads.length === 1) return t("modelSelector.downloading", { percentage: Math.round(clampPercent(downloads[0].percentage)) });
  if (downloads.length > 1) return t("modelSelector.downloadingMultiple", { count: downloads.length });

  const model = state.models.find((m) => m.id === shownModel);
  const name = model ? modelDisplayName(model, t) : undefined;
  switch (load) {
    case "ready":
      return name ?? t("modelSelector.modelReady");
    case "loading":
      return name ? t("modelSelector.loading", { modelName: name }) : t("modelSelector.loadingGeneric");
    case "error":
      return error || t("modelSelector.modelError");
    case "none":
      return t("modelSelector.noModelDownloadRequired");
    default:
      return name ?? t("modelSelector.modelUnloaded");
  }
}

export const DOT_COLOURS: Record<ShownStatus, string> = {
  ready: "bg-green-500",
  loading: "bg-yellow-500 animate-pulse",
  downloading: "bg-logo-primary animate-pulse",
  verifying: "bg-orange-500 animate-pulse",
  extracting: "bg-orange-500 animate-pulse",
  error: "bg-red-500",
  none: "bg-red-500",
  unloaded: "bg-mid-gray",
};
