import { useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../bindings";
import { askConfirmation } from "../foundation/platform";
import { RefreshIcon, SearchIcon, SoundWaveIcon, SpinnerIcon, TranslateIcon } from "./icons";
import { LanguageFilter } from "./LanguageFilter";
import { ModelCard } from "./ModelCard";
import { cardStatus, filterModels, groupModels } from "./modelsPageOrder";
import { useModels } from "./useModels";

function FilterButton({ on, title, onToggle, children }: { on: boolean; title: string; onToggle: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={on}
      className={`rounded-lg p-1.5 transition-colors ${on ? "bg-logo-primary/15 text-logo-primary" : "text-text/70 hover:bg-mid-gray/15"}`}
      onClick={onToggle}
    >
      {children}
    </button>
  );
}

/** The main window's "models" section: search and filters, the downloaded models and those to download. */
export function ModelsPage() {
  const { t } = useTranslation();
  const store = useModels();
  const [search, setSearch] = useState("");
  const [streaming, setStreaming] = useState(false);
  const [translation, setTranslation] = useState(false);
  const [language, setLanguage] = useState("all");
  const [switchingTo, setSwitchingTo] = useState<string | null>(null);

  if (store.loading) {
    return (
      <div className="flex justify-center py-16" role="status">
        <SpinnerIcon className="size-6 text-logo-primary" />
      </div>
    );
  }

  const shown = filterModels(store.models, { search, streaming, translation, language });
  const { downloaded, available } = groupModels(shown, store);

  const select = async (id: string) => {
    setSwitchingTo(id);
    try {
      await store.selectModel(id);
    } finally {
      setSwitchingTo(null);
    }
  };
  const cancel = async (id: string) => {
    try {
      await store.cancelDownload(id);
    } catch (error) {
      console.error(`Failed to cancel download for ${id}:`, error);
    }
  };
  const remove = async (model: ModelInfo) => {
    const modelName = model.name || model.id;
    const message =
      model.id === store.currentModel
        ? t("settings.models.deleteActiveConfirm", { modelName })
        : t("settings.models.deleteConfirm", { modelName });
    try {
      if (!(await askConfirmation(message, { title: t("settings.models.deleteTitle"), kind: "warning" }))) return;
      await store.deleteModel(model.id);
    } catch (error) {
      console.error(`Failed to delete model ${model.id}:`, error);
    }
  };
  const card = (model: ModelInfo, showRecommended: boolean) => (
    <ModelCard
      key={model.id}
      model={model}
      status={cardStatus(model, store, switchingTo)}
      showRecommended={showRecommended}
      onSelect={(id) => void select(id)}
      onDownload={(id) => void store.downloadModel(id)}
      onCancel={(id) => void cancel(id)}
      onDelete={() => void remove(model)}
      downloadProgress={store.downloadProgress[model.id]?.percentage}
      downloadSpeed={store.downloadStats[model.id]?.speed}
    />
  );
  const rescanTitle = t("settings.models.rescan.tooltip");

  return (
    <div data-models-page className="mx-auto flex w-full max-w-3xl flex-col gap-4">
      <div>
        <h1 className="text-xl font-semibold text-text">{t("settings.models.title")}</h1>
        <p className="mt-1 text-sm text-text/60">{t("settings.models.description")}</p>
      </div>
      <label className="flex items-center gap-2 rounded-lg border border-mid-gray/20 px-3 py-2 focus-within:border-logo-primary">
        <SearchIcon className="size-4 text-text/50" />
        <input
          type="search"
          value={search}
          placeholder={t("settings.models.searchPlaceholder")}
          className="w-full bg-transparent text-sm outline-none"
          onChange={(event) => setSearch(event.target.value)}
        />
      </label>

      <section className="flex flex-col gap-3" aria-label={t("settings.models.yourModels")}>
        <div className="flex items-center justify-between gap-2">
          <h2 className="text-sm font-medium uppercase tracking-wide text-text/60">{t("settings.models.yourModels")}</h2>
          <div className="flex items-center gap-1">
            <button
              type="button"
              title={rescanTitle}
              aria-label={rescanTitle}
              disabled={store.isRescanning}
              className="rounded-lg p-1.5 text-text/70 hover:bg-mid-gray/15 disabled:opacity-50"
              onClick={() => void store.rescanLocalModels()}
            >
              <RefreshIcon className={`size-4 ${store.isRescanning ? "animate-spin" : ""}`} />
            </button>
            <span className="mx-1 h-4 w-px bg-mid-gray/30" />
            <FilterButton on={streaming} title={t("settings.models.filters.streaming")} onToggle={() => setStreaming(!streaming)}>
              <SoundWaveIcon className="size-4" />
            </FilterButton>
            <FilterButton on={translation} title={t("settings.models.filters.translation")} onToggle={() => setTranslation(!translation)}>
              <TranslateIcon className="size-4" />
            </FilterButton>
            <LanguageFilter value={language} onChange={setLanguage} />
          </div>
        </div>
        {downloaded.map((model) => card(model, false))}
      </section>

      {available.length > 0 && (
        <section className="flex flex-col gap-3" aria-label={t("settings.models.availableModels")}>
          <h2 className="text-sm font-medium uppercase tracking-wide text-text/60">{t("settings.models.availableModels")}</h2>
          {available.map((model) => card(model, true))}
        </section>
      )}
      {shown.length === 0 && <p className="py-6 text-center text-sm text-text/50">{t("settings.models.noModelsMatch")}</p>}
    </div>
  );
}
