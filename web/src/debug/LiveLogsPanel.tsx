import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { copiedText, FOLLOW_DISTANCE_PX, levelStyle } from "./liveLog";
import { useLiveLog } from "./useLiveLog";

const COPIED_MS = 1500;

/** The application's log while it is written: live or paused, copied or cleared. */
export function LiveLogsPanel({ flushMs }: { flushMs?: number }) {
  const { t } = useTranslation();
  const key = "settings.debug.liveLogs";
  const { lines, paused, setPaused, clear } = useLiveLog(flushMs);
  const list = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [copied, setCopied] = useState(false);

  useLayoutEffect(() => {
    const element = list.current;
    if (element && following.current) element.scrollTop = element.scrollHeight;
  }, [lines]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = () => {
    navigator.clipboard.writeText(copiedText(lines)).then(
      () => setCopied(true),
      (error: unknown) => console.warn("Failed to copy the log lines:", error),
    );
  };

  return (
    <div data-live-logs className="flex flex-col gap-2 px-4 py-3">
      <div>
        <h3 className="text-sm font-medium">{t(`${key}.title`)}</h3>
        <p className="text-xs text-text/60">{t(`${key}.description`)}</p>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <div data-log-status className="flex items-center gap-1.5 text-xs text-text/70">
          <span className={`size-2 rounded-full ${paused ? "bg-mid-gray" : "animate-pulse bg-emerald-500"}`} />
          <span>{t(paused ? `${key}.paused` : `${key}.live`)}</span>
          <span aria-hidden="true">·</span>
          <span data-line-count>{t(`${key}.lineCount`, { count: lines.length })}</span>
        </div>
        <div className="flex gap-1.5">
          <Button variant="secondary" size="sm" onClick={() => setPaused(!paused)}>
            {t(paused ? `${key}.resume` : `${key}.pause`)}
          </Button>
          <Button variant="secondary" size="sm" disabled={lines.length === 0} onClick={copy}>
            {copied ? t(`${key}.copied`) : t("common.copy")}
          </Button>
          <Button
            variant="secondary"
            size="sm"
            disabled={lines.length === 0}
            onClick={() => {
              following.current = true;
              clear();
            }}
          >
            {t("common.clear")}
          </Button>
        </div>
      </div>
      <div
        ref={list}
        data-log-list
        onScroll={(event) => {
          const element = event.currentTarget;
          following.current = element.scrollHeight - element.scrollTop - element.clientHeight < FOLLOW_DISTANCE_PX;
        }}
        className="h-[18rem] overflow-y-auto rounded-lg bg-log-surface px-3 py-2 font-mono text-[11px] leading-relaxed"
      >
        {lines.length === 0 ? (
          <p className="text-text/50">{t(`${key}.empty`)}</p>
        ) : (
          lines.map((entry) => {
            const style = levelStyle(entry.level);
            return (
              <div key={entry.id} data-log-line className="flex gap-2">
                <span className="shrink-0 text-text/50 select-none">{entry.time}</span>
                <span className={`w-11 shrink-0 font-bold select-none ${style.tagClass}`}>{style.tag}</span>
                <span className={`min-w-0 break-words whitespace-pre-wrap select-text ${style.messageClass}`}>{entry.message}</span>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
