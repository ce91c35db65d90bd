import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../bindings";
import { LogoBlock } from "../components/LogoBlock";
import { ChevronIcon } from "../models/icons";
import { ModelCard, type ModelCardStatus } from "../models/ModelCard";
import { isLegacyModel } from "../models/modelText";
import { useModels } from "../models/useModels";
import { toast } from "../toast/toast";

/** The catalogue's models as the model screen groups them. */
export interface ModelStepGroups {
  downloaded: ModelInfo[];
  /** The first two recommended downloadable models. */
  topPicks: ModelInfo[];
  otherRecommended: ModelInfo[];
  rest: ModelInfo[];
}

/** Downloaded models, and the downloadable ones (not legacy) split by recommendation, in catalogue order. */
export function groupStepModels(models: ModelInfo[]): ModelStepGroups {
  const downloadable = models.filter((m) => !m.is_downloaded && !isLegacyModel(m));
  const recommended = downloadable.filter((m) => m.is_recommended);
  return {
    downloaded: models.filter((m) => m.is_downloaded),
    topPicks: recommended.slice(0, 2),
    otherRecommended: recommended.slice(2),
    rest: downloadable.filter((m) => !m.is_recommended),
  };
}

export interface ModelStepProps {
  onComplete: () => void;
  /** Shows the models and does nothing on a click (the Debug page's preview). */
  preview?: boolean;
}

/** The choice of a local speech model: a downloaded one at once, or one to download first. */
export function ModelStep({ onComplete, preview = false }: ModelStepProps) {
  const { t } = useTranslation();
  const store = useModels();
  const [chosen, setChosen] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const selectionSent = useRef<string | null>(null);
  const done = useRef(onComplete);
  done.current = onComplete;

  const choose = (id: string | null) => {
    selectionSent.current = null;
    setChosen(id);
  };

  const busy = (id: string) => id in store.downloadingModels || id in store.verifyingModels || id in store.extractingModels;
  const chosenModel = chosen ? store.models.find((m) => m.id === chosen) : undefined;
  const chosenReady = chosenModel !== undefined && chosenModel.is_downloaded && !busy(chosenModel.id);

  useEffect(() => {
    if (!chosen || !chosenReady || selectionSent.current === chosen) return;
    selectionSent.current = chosen;
    void store.selectModel(chosen).then((selected) => {
      if (selected) {
        done.current();
        return;
      }
      toast.error(t("onboarding.errors.selectModel"));
      choose(null);
    });
  }, [chosen, chosenReady, store, t]);

  const onSelect = (id: string) => {
    if (!preview) choose(id);
  };
  const onDownload = async (id: string) => {
    if (preview) return;
    choose(id);
    if (!(await store.downloadModel(id))) choose(null);
  };
  const onCancel = async (id: string) => {
    if (preview) return;
    if (await store.cancelDownload(id)) choose(null);
  };

  const status = (model: ModelInfo): ModelCardStatus => {
    if (model.is_downloaded) return model.id === chosen ? "switching" : "available";
    if (model.id in store.extractingModels) return "extracting";
    if (model.id in store.verifyingModels) return "verifying";
    if (model.id in store.downloadingModels) return "downloading";
    return "downloadable";
  };
  const card = (model: ModelInfo, variant: "default" | "featured" = "default") => (
    <ModelCard
      key={model.id}
      model={model}
      variant={variant}
      status={status(model)}
      disabled={chosen !== null}
      showRecommended={false}
      onSelect={onSelect}
      onDownload={(id) => void onDownload(id)}
      onCancel={(id) => void onCancel(id)}
      downloadProgress={store.downloadProgress[model.id]?.percentage}
      downloadSpeed={store.downloadStats[model.id]?.speed}
    />
  );

  const groups = groupStepModels(store.models);
  const recommended = groups.topPicks.length + groups.otherRecommended.length;
  const downloadableCount = recommended + groups.rest.length;
  const showToggle = recommended > 0 && groups.rest.length > 0;
  const restShown = expanded || recommended === 0;

  return (
    <main data-onboarding-screen="model" className="min-h-screen overflow-y-auto bg-background px-6 py-10 text-text">
      <div className="mx-auto flex max-w-2xl flex-col gap-6">
        <div className="flex flex-col items-center gap-2">
          <LogoBlock width={200} />
          <p className="text-sm text-text/60">{t("onboarding.subtitle")}</p>
        </div>
        {groups.downloaded.length > 0 && (
          <section aria-label={t("onboarding.existingModelsTitle")} className="flex flex-col gap-3">
            <h2 className="text-sm font-semibold text-text/70">{t("onboarding.existingModelsTitle")}</h2>
            {groups.downloaded.map((m) => card(m))}
          </section>
        )}
        {downloadableCount > 0 && (
          <section aria-label={t("onboarding.downloadModelsTitle")} className="flex flex-col gap-3">
            <h2 className="text-sm font-semibold text-text/70">{t("onboarding.downloadModelsTitle")}</h2>
            {groups.topPicks.map((m) => card(m, "featured"))}
            {groups.otherRecommended.map((m) => card(m))}
            {showToggle && (
              <button
                type="button"
                aria-expanded={expanded}
                onClick={() => setExpanded(!expanded)}
                className="inline-flex items-center justify-center gap-1 self-center rounded-full px-3 py-1.5 text-sm font-medium text-text/70 hover:bg-mid-gray/15"
              >
                {expanded ? t("onboarding.showFewerModels") : t("onboarding.showAllModels", { total: downloadableCount })}
                <ChevronIcon className={`size-4 transition-transform ${expanded ? "rotate-180" : ""}`} />
              </button>
            )}
            {restShown && groups.rest.map((m) => card(m))}
          </section>
        )}
      </div>
    </main>
  );
}
