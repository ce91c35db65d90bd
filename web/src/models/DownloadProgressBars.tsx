import { useTranslation } from "react-i18next";
import type { DownloadProgress, DownloadStats } from "./modelStore";
import { clampPercent } from "./modelSelectorStatus";

export interface DownloadProgressBarsProps {
  downloads: DownloadProgress[];
  stats: Record<string, DownloadStats>;
}

/** The footer's download indicator: one bar with its speed, or a small bar per download. */
export function DownloadProgressBars({ downloads, stats }: DownloadProgressBarsProps) {
  const { t } = useTranslation();
  if (downloads.length === 0) return null;
  if (downloads.length === 1) {
    const [only] = downloads;
    const speed = stats[only.model_id]?.speed ?? 0;
    return (
      <div className="flex items-center gap-2 text-xs text-white/60" data-downloads="1">
        <div className="h-1.5 w-20 overflow-hidden rounded-full bg-white/15">
          <div className="h-full rounded-full bg-logo-primary" style={{ width: `${clampPercent(only.percentage)}%` }} />
        </div>
        <span>{speed > 0 ? `${speed.toFixed(1)}MB/s` : t("modelSelector.downloadingGeneric")}</span>
      </div>
    );
  }
  return (
    <div className="flex items-center gap-2 text-xs text-white/60" data-downloads={downloads.length}>
      <div className="flex gap-1">
        {downloads.map((download) => (
          <div
            key={download.model_id}
            className="h-1.5 w-3 overflow-hidden rounded-full bg-white/15"
            title={`${clampPercent(download.percentage)}%`}
          >
            <div className="h-full rounded-full bg-logo-primary" style={{ width: `${clampPercent(download.percentage)}%` }} />
          </div>
        ))}
      </div>
      <span>{t("modelSelector.downloadingMultiple", { count: downloads.length })}</span>
    </div>
  );
}
