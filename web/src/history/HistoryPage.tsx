import { useEffect, useRef } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { Button } from "../components/Button";
import { OutlineIcon } from "../components/OutlineIcon";
import { useSettings } from "../store/useSettings";
import { HistoryEntryRow } from "./HistoryEntryRow";
import { PlaybackScope } from "./playbackCoordinator";
import { useHistoryEntries } from "./useHistoryEntries";

async function openRecordingsFolder() {
  try {
    const reply = await commands.openRecordingsFolder();
    if (reply.status === "error") console.error("Failed to open recordings folder:", reply.error);
  } catch (error) {
    console.error("Failed to open recordings folder:", error);
  }
}

/** The dictations the core keeps, newest first, loaded page by page as the list's end comes into view. */
export function HistoryPage() {
  const { t } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const history = useHistoryEntries();
  const { entries, loading, hasMore, loadMore } = history;
  const sentinel = useRef<HTMLDivElement>(null);
  const historyOn = settings?.history_enabled ?? false;
  const anyRecording = entries.some((e) => e.file_name !== "");

  useEffect(() => {
    const target = sentinel.current;
    if (loading || !hasMore || !target) return;
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((s) => s.isIntersecting)) loadMore();
      },
      { threshold: 0 },
    );
    observer.observe(target);
    return () => observer.disconnect();
    // Rebuilt for every new length too, so a sentinel still in view after a page asks again.
  }, [loading, hasMore, entries.length, loadMore]);

  return (
    <div data-history-page className="flex max-w-[768px] flex-col gap-6">
      {!historyOn && (
        <section className="flex items-start justify-between gap-4 rounded-[26px] bg-surface p-5">
          <div>
            <h2 className="text-[17px] font-semibold">{t("settings.history.offTitle")}</h2>
            <p className="mt-1 text-sm text-text/60">{t("settings.history.offDescription")}</p>
          </div>
          <Button size="sm" className="shrink-0" onClick={() => void updateSetting("history_enabled", true)}>
            {t("settings.history.turnOn")}
          </Button>
        </section>
      )}
      {(historyOn || entries.length > 0) && (
        <section className="rounded-[26px] bg-surface p-5">
          <div className="flex items-center justify-between gap-3">
            <h2 className="text-[17px] font-semibold">
              {historyOn ? t("settings.history.title") : t("settings.history.failedTitle")}
            </h2>
            {anyRecording && (
              <Button variant="secondary" size="sm" onClick={() => void openRecordingsFolder()}>
                <OutlineIcon className="size-3.5">
                  <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z" />
                </OutlineIcon>
                {t("settings.history.openFolder")}
              </Button>
            )}
          </div>
          {loading ? (
            <p className="mt-3 text-sm text-text/60">{t("settings.history.loading")}</p>
          ) : entries.length === 0 ? (
            <p className="mt-3 text-sm text-text/60">{t("settings.history.empty")}</p>
          ) : (
            <PlaybackScope>
              <ul className="mt-1 divide-y divide-text/10">
                {entries.map((entry) => (
                  <HistoryEntryRow
                    key={entry.id}
                    entry={entry}
                    onToggleSaved={(id) => void history.toggleSaved(id)}
                    onDelete={(id) => void history.remove(id)}
                    onRetry={history.retry}
                  />
                ))}
              </ul>
              <div ref={sentinel} className="h-1" data-history-sentinel />
            </PlaybackScope>
          )}
        </section>
      )}
    </div>
  );
}
