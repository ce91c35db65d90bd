import type { TFunction } from "i18next";
import type { ModelInfo } from "../bindings";

function catalogueText(t: TFunction, id: string, field: "name" | "description"): string {
  return t(`onboarding.models.${id}.${field}`, { defaultValue: "" });
}

/** The catalogue's name of the model, else the model's own. */
export function modelDisplayName(model: Pick<ModelInfo, "id" | "name">, t: TFunction): string {
  return catalogueText(t, model.id, "name") || model.name;
}

/** "Not officially supported" for a custom model; else the catalogue's description, else the model's own. */
export function modelDescription(model: Pick<ModelInfo, "id" | "description" | "is_custom">, t: TFunction): string {
  if (model.is_custom) return t("onboarding.customModelDescription");
  return catalogueText(t, model.id, "description") || model.description;
}

/** Models fetched from a plain address are the older kind the catalogue keeps for existing users. */
export function isLegacyModel(model: Pick<ModelInfo, "source">): boolean {
  return typeof model.source === "object" && model.source !== null && "Url" in model.source;
}
