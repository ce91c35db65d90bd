import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../bindings";
import { modelDescription, modelDisplayName } from "./modelText";

export interface ModelDropdownProps {
  models: ModelInfo[];
  shownModel: string;
  onChoose: (id: string) => void;
}

/** The drop-up list of downloaded models above the selector's button. */
export function ModelDropdown({ models, shownModel, onChoose }: ModelDropdownProps) {
  const { t } = useTranslation();
  const downloaded = models.filter((m) => m.is_downloaded);
  return (
    <div
      role="listbox"
      className="absolute bottom-full left-0 z-30 mb-2 max-h-[60vh] w-64 overflow-y-auto rounded-lg border border-mid-gray/20 bg-background p-1 shadow-lg"
    >
      {downloaded.length === 0 && <p className="px-3 py-2 text-sm text-text/50">{t("modelSelector.noModelsAvailable")}</p>}
      {downloaded.map((model) => {
        const shown = model.id === shownModel;
        return (
          <div
            key={model.id}
            role="option"
            aria-selected={shown}
            tabIndex={0}
            className={`flex cursor-pointer items-start justify-between gap-2 rounded-md px-3 py-2 ${
              shown ? "bg-logo-primary/15" : "hover:bg-mid-gray/15"
            }`}
            onClick={() => onChoose(model.id)}
            onKeyDown={(event) => {
              if (event.key === "Enter" || event.key === " ") {
                event.preventDefault();
                onChoose(model.id);
              }
            }}
          >
            <div className="min-w-0">
              <div className="flex flex-wrap items-center gap-1.5 text-sm text-text">
                {modelDisplayName(model, t)}
                {model.is_custom && <span className="text-[10px] uppercase text-text/50">{t("modelSelector.custom")}</span>}
                {model.supports_streaming && <span className="text-[10px] uppercase text-text/50">{t("modelSelector.streaming")}</span>}
              </div>
              <p className="text-xs italic text-text/50">{modelDescription(model, t)}</p>
            </div>
            {shown && <span className="shrink-0 text-xs text-logo-primary">{t("modelSelector.active")}</span>}
          </div>
        );
      })}
    </div>
  );
}
