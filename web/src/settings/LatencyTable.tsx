import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type LatencySummary, type Percentiles } from "../bindings";
import { Button } from "../components/Button";
import { settle } from "../store/outcome";

export const LATENCY_POLL_MS = 3000;

const stages: { key: keyof LatencySummary; label: string }[] = [
  { key: "press_to_recording", label: "pressToRecording" },
  { key: "press_to_first_text", label: "pressToFirstText" },
  { key: "release_to_transcript", label: "releaseToTranscript" },
  { key: "cleanup", label: "cleanup" },
  { key: "insert", label: "insert" },
  { key: "release_to_insert", label: "releaseToInsert" },
];

/** A stage's cell: "—" without measurements, else "p50 / p95 ms" with "—" for a missing value. */
export function latencyCell(stage: Percentiles): string {
  if (stage.count === 0) return "—";
  const value = (ms: number | null) => (ms == null ? "—" : String(ms));
  return `${value(stage.p50)} / ${value(stage.p95)} ms`;
}

/** The recent dictations' latency figures, read again every few seconds while shown. */
export function LatencyTable({ pollMs = LATENCY_POLL_MS }: { pollMs?: number }) {
  const { t } = useTranslation();
  const [summary, setSummary] = useState<LatencySummary | null>(null);

  const read = useCallback(async (current: () => boolean = () => true) => {
    const outcome = await settle(() => commands.getLatencySummary());
    if (!current()) return;
    if (outcome.ok) setSummary(outcome.value);
    else console.error("Failed to load the latency summary:", outcome.error);
  }, []);

  useEffect(() => {
    let shown = true;
    const alive = () => shown;
    void read(alive);
    const timer = setInterval(() => void read(alive), pollMs);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, [read, pollMs]);

  if (!summary) return null;
  const reset = async () => {
    const outcome = await settle(() => commands.clearSessionMetrics());
    if (!outcome.ok) console.error("Failed to clear the session metrics:", outcome.error);
    await read();
  };

  return (
    <div className="flex flex-col gap-2 px-4 py-3 text-sm">
      <div className="flex items-center justify-between gap-3">
        <span className="text-text/70">
          {t("orvana.perf.counts", {
            sessions: summary.sessions,
            inserted: summary.inserted,
            failures: summary.failures,
            hits: summary.speculation_hits,
            misses: summary.speculation_misses,
          })}
        </span>
        <Button size="sm" variant="ghost" onClick={() => void reset()}>
          {t("orvana.perf.clear")}
        </Button>
      </div>
      <table className="w-full text-left">
        <thead className="text-xs text-text/60">
          <tr>
            <th className="py-1 font-medium">{t("orvana.perf.stage")}</th>
            <th className="py-1 text-right font-medium">{t("orvana.perf.p50p95")}</th>
          </tr>
        </thead>
        <tbody>
          {stages.map(({ key, label }) => (
            <tr key={key} className="border-t border-mid-gray/15">
              <td className="py-1">{t(`orvana.perf.${label}`)}</td>
              <td className="py-1 text-right font-mono text-xs">{latencyCell(summary[key] as Percentiles)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
