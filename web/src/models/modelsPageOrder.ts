import type { ModelInfo } from "../bindings";
import type { ModelCardStatus } from "./ModelCard";
import { supportsLanguage } from "./modelLanguages";
import { isLegacyModel } from "./modelText";
import type { ModelState } from "./modelStore";

export interface ModelFilters {
  search: string;
  streaming: boolean;
  translation: boolean;
  /** A language code, or "all". */
  language: string;
}

type Tracking = Pick<ModelState, "currentModel" | "downloadingModels" | "verifyingModels" | "extractingModels">;

/** A card's status; the first match wins. */
export function cardStatus(model: ModelInfo, state: Tracking, switchingTo: string | null): ModelCardStatus {
  if (model.id in state.extractingModels) return "extracting";
  if (model.id in state.verifyingModels) return "verifying";
  if (model.id in state.downloadingModels) return "downloading";
  if (model.id === switchingTo) return "switching";
  if (model.is_downloaded) return model.id === state.currentModel ? "active" : "available";
  return "downloadable";
}

/** The models the filters keep, in the core's order; legacy models only once downloaded. */
export function filterModels(models: ModelInfo[], filters: ModelFilters): ModelInfo[] {
  const search = filters.search.trim().toLowerCase();
  return models.filter((model) => {
    if (isLegacyModel(model) && !model.is_downloaded) return false;
    if (filters.language !== "all" && !supportsLanguage(model, filters.language)) return false;
    if (filters.streaming && !model.supports_streaming) return false;
    if (filters.translation && !model.supports_translation) return false;
    return !search || `${model.name} ${model.description}`.toLowerCase().includes(search);
  });
}

/** "Downloaded Models" (the current one, then the catalogue's, then custom ones) and the rest. */
export function groupModels(models: ModelInfo[], state: Tracking): { downloaded: ModelInfo[]; available: ModelInfo[] } {
  const isOwn = (m: ModelInfo) => m.is_custom || m.is_downloaded || m.id in state.downloadingModels || m.id in state.extractingModels;
  const rank = (m: ModelInfo) => (m.id === state.currentModel ? 0 : m.is_custom ? 2 : 1);
  const downloaded = models.filter(isOwn).sort((a, b) => rank(a) - rank(b));
  return { downloaded, available: models.filter((m) => !isOwn(m)) };
}
