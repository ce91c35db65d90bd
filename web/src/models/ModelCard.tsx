import type { KeyboardEvent, MouseEvent } from "react";
import { useTranslation } from "react-i18next";
import type { ModelInfo } from "../bindings";
import { Badge } from "../components/Badge";
import { useSettings } from "../store/useSettings";
import { CheckIcon, DiskIcon, DownloadIcon, GlobeIcon, SoundWaveIcon, SpinnerIcon, TranslateIcon, TrashIcon } from "./icons";
import { languageSummary, uniqueLanguageBases } from "./modelLanguages";
import { formatModelSize, quantizationLabel } from "./modelSize";
import { isLegacyModel, modelDescription, modelDisplayName } from "./modelText";

export type ModelCardStatus = "downloadable" | "downloading" | "verifying" | "extracting" | "switching" | "available" | "active";

export interface ModelCardProps {
  model: ModelInfo;
  variant?: "default" | "featured";
  status?: ModelCardStatus;
  disabled?: boolean;
  className?: string;
  onSelect?: (id: string) => void;
  onDownload?: (id: string) => void;
  onDelete?: (id: string) => void;
  onCancel?: (id: string) => void;
  /** Percent. */
  downloadProgress?: number;
  /** MiB per second. */
  downloadSpeed?: number;
  showRecommended?: boolean;
}

function ScoreBar({ label, score }: { label: string; score: number }) {
  return (
    <div className="flex items-center gap-2 text-xs text-text/60">
      <span className="w-14 text-right">{label}</span>
      <div className="h-1.5 w-16 overflow-hidden rounded-full bg-mid-gray/20">
        <div className="h-full rounded-full bg-logo-primary" style={{ width: `${Math.max(0, Math.min(1, score)) * 100}%` }} />
      </div>
    </div>
  );
}

const stop = (event: MouseEvent) => event.stopPropagation();

/** One model: names, badges, scores, capabilities, size and the download, verify and extract states. */
export function ModelCard({
  model,
  variant = "default",
  status = "downloadable",
  disabled = false,
  className = "",
  onSelect,
  onDownload,
  onDelete,
  onCancel,
  downloadProgress,
  downloadSpeed,
  showRecommended = true,
}: ModelCardProps) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  const clickable = status === "available" || status === "downloadable";
  const name = modelDisplayName(model, t);

  const act = () => {
    if (!clickable || disabled) return;
    if (status === "downloadable" && onDownload) onDownload(model.id);
    else onSelect?.(model.id);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === "Enter" && event.target === event.currentTarget) act();
  };

  const frame =
    status === "active"
      ? "border-logo-primary/50 bg-logo-primary/10"
      : variant === "featured"
        ? "border-logo-primary/25 bg-logo-primary/5"
        : "border-mid-gray/20";
  const interaction = clickable
    ? disabled
      ? "opacity-50 cursor-not-allowed"
      : "cursor-pointer hover:border-logo-primary hover:bg-logo-primary/5 hover:shadow-lg hover:scale-[1.01] active:scale-[0.99]"
    : "";
  const languages = uniqueLanguageBases(model.supported_languages);
  const quantization = settings?.debug_mode ? quantizationLabel(model.filename) : undefined;
  const showsSize = status === "downloadable" || status === "available" || status === "active";

  return (
    <div
      className={`group @container flex flex-col gap-3 rounded-xl border-2 p-4 transition-all ${frame} ${interaction} ${className}`}
      onClick={act}
      onKeyDown={onKeyDown}
      role={clickable ? "button" : undefined}
      tabIndex={clickable ? 0 : undefined}
      aria-disabled={clickable && disabled ? true : undefined}
      data-model={model.id}
      data-status={status}
    >
      <div className="flex items-start justify-between gap-4">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <h3 className={`font-semibold text-text ${clickable ? "group-hover:text-logo-primary" : ""}`}>{name}</h3>
            {showRecommended && model.is_recommended && <Badge>{t("onboarding.recommended")}</Badge>}
            {status === "active" && (
              <Badge>
                <CheckIcon className="mr-1 size-3" />
                {t("modelSelector.active")}
              </Badge>
            )}
            {model.is_custom && <Badge variant="secondary">{t("modelSelector.custom")}</Badge>}
            {isLegacyModel(model) && <Badge variant="secondary">{t("modelSelector.legacy")}</Badge>}
            {status === "switching" && (
              <Badge variant="secondary">
                <SpinnerIcon className="mr-1 size-3" />
                {t("modelSelector.switching")}
              </Badge>
            )}
          </div>
          <p className="mt-1 text-sm text-text/60">{modelDescription(model, t)}</p>
        </div>
        {(model.accuracy_score > 0 || model.speed_score > 0) && (
          <div className="hidden shrink-0 flex-col gap-1 @md:flex" data-scores>
            <ScoreBar label={t("onboarding.modelCard.accuracy")} score={model.accuracy_score} />
            <ScoreBar label={t("onboarding.modelCard.speed")} score={model.speed_score} />
          </div>
        )}
      </div>

      <div className="flex flex-wrap items-center gap-x-4 gap-y-1 border-t border-mid-gray/15 pt-3 text-xs text-text/60">
        {languages.length > 0 && (
          <span
            className="inline-flex items-center gap-1"
            title={t(languages.length === 1 ? "modelSelector.capabilities.singleLanguage" : "modelSelector.capabilities.languageSelection")}
          >
            <GlobeIcon className="size-3.5" />
            {languageSummary(model.supported_languages, t)}
          </span>
        )}
        {model.supports_translation && (
          <span className="inline-flex items-center gap-1" title={t("modelSelector.capabilities.translation")}>
            <TranslateIcon className="size-3.5" />
            {t("modelSelector.capabilities.translate")}
          </span>
        )}
        {model.supports_streaming && (
          <span className="inline-flex items-center gap-1" title={t("modelSelector.capabilities.streaming")}>
            <SoundWaveIcon className="size-3.5" />
            {t("modelSelector.streaming")}
          </span>
        )}
        {showsSize && (
          <span className="ml-auto inline-flex items-center gap-1">
            {status === "downloadable" ? <DownloadIcon className="size-3.5" /> : <DiskIcon className="size-3.5" />}
            {formatModelSize(model.size_mb)}
            {quantization && <span className="font-mono">{quantization}</span>}
          </span>
        )}
        {(status === "available" || status === "active") && onDelete && (
          <button
            type="button"
            className="inline-flex items-center gap-1 rounded-md px-2 py-0.5 text-error hover:bg-error/10"
            title={t("modelSelector.deleteModel", { modelName: name })}
            onClick={(event) => {
              stop(event);
              onDelete(model.id);
            }}
          >
            <TrashIcon className="size-3.5" />
            {t("common.delete")}
          </button>
        )}
      </div>

      {status === "downloading" && downloadProgress !== undefined && (
        <div className="flex flex-col gap-1.5">
          <div className="h-1.5 overflow-hidden rounded-full bg-mid-gray/20">
            <div
              className="h-full rounded-full bg-logo-primary transition-[width] duration-300"
              style={{ width: `${Math.max(0, Math.min(100, downloadProgress))}%` }}
            />
          </div>
          <div className="flex items-center gap-3 text-xs text-text/60">
            <span>{t("modelSelector.downloading", { percentage: Math.round(downloadProgress) })}</span>
            <span className="ml-auto">
              {downloadSpeed !== undefined && downloadSpeed > 0 && t("modelSelector.downloadSpeed", { speed: downloadSpeed.toFixed(1) })}
            </span>
            {onCancel && (
              <button
                type="button"
                className="rounded-md px-2 py-0.5 text-error hover:bg-error/10"
                aria-label={t("modelSelector.cancelDownload")}
                onClick={(event) => {
                  stop(event);
                  onCancel(model.id);
                }}
              >
                {t("modelSelector.cancel")}
              </button>
            )}
          </div>
        </div>
      )}
      {(status === "verifying" || status === "extracting") && (
        <div className="flex flex-col gap-1.5">
          <div className="h-1.5 animate-pulse rounded-full bg-logo-primary/60" />
          <span className="text-xs text-text/60">
            {t(status === "verifying" ? "modelSelector.verifyingGeneric" : "modelSelector.extractingGeneric")}
          </span>
        </div>
      )}
    </div>
  );
}
