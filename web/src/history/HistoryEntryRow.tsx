import { useEffect, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import type { HistoryEntry } from "../bindings";
import { OutlineIcon } from "../components/OutlineIcon";
import { toast } from "../toast/toast";
import { AudioPlayer } from "./AudioPlayer";
import { entryText, formatEntryDate, retryFailureText } from "./historyText";
import { recordingAddress } from "./recordingAddress";

/** How long the copy button shows its check mark. */
export const COPIED_MS = 2000;

export interface HistoryEntryRowProps {
  entry: HistoryEntry;
  onToggleSaved(id: number): void;
  onDelete(id: number): void;
  onRetry(id: number): Promise<void>;
}

function RowButton(props: { label: string; disabled?: boolean; active?: boolean; onClick(): void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={props.label}
      title={props.label}
      disabled={props.disabled}
      aria-pressed={props.active}
      onClick={props.onClick}
      className={`inline-flex size-8 items-center justify-center rounded-full transition-colors hover:bg-mid-gray/15 disabled:cursor-not-allowed disabled:opacity-40 ${
        props.active ? "text-logo-primary" : "text-text/55 hover:text-text"
      }`}
    >
      {props.children}
    </button>
  );
}

/** One dictation: date, copy / star / retry / delete, its text and its recording. */
export function HistoryEntryRow({ entry, onToggleSaved, onDelete, onRetry }: HistoryEntryRowProps) {
  const { t, i18n } = useTranslation();
  const [copied, setCopied] = useState(false);
  const [retrying, setRetrying] = useState(false);
  const text = entryText(entry);
  const blank = text.trim() === "";
  const hasRecording = entry.file_name !== "";

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
      setCopied(true);
    } catch {
      toast.error(t("settings.history.copyError"));
    }
  };

  const retry = async () => {
    setRetrying(true);
    try {
      await onRetry(entry.id);
    } catch (error) {
      console.error("Failed to re-transcribe:", error);
      const message = error instanceof Error ? error.message : String(error);
      toast.error(t("settings.history.retranscribeError"), { description: retryFailureText(message, t) });
    } finally {
      setRetrying(false);
    }
  };

  return (
    <li className="flex flex-col gap-2 py-3.5" data-entry={entry.id}>
      <div className="flex items-center justify-between gap-3">
        <span className="text-xs font-medium text-text/60">{formatEntryDate(String(entry.timestamp), i18n.language)}</span>
        <div className="flex items-center gap-0.5">
          <RowButton label={t("settings.history.copyToClipboard")} disabled={blank || retrying} onClick={() => void copy()}>
            <OutlineIcon className="size-4">
              {copied ? (
                <path d="M20 6 9 17l-5-5" />
              ) : (
                <>
                  <rect x="9" y="9" width="12" height="12" rx="2" />
                  <path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1" />
                </>
              )}
            </OutlineIcon>
          </RowButton>
          <RowButton
            label={entry.saved ? t("settings.history.unsave") : t("settings.history.save")}
            active={entry.saved}
            disabled={retrying}
            onClick={() => onToggleSaved(entry.id)}
          >
            <OutlineIcon className="size-4">
              <path
                d="m12 2 3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1Z"
                fill={entry.saved ? "currentColor" : "none"}
              />
            </OutlineIcon>
          </RowButton>
          {hasRecording && (
            <RowButton label={t("settings.history.retranscribe")} disabled={retrying} onClick={() => void retry()}>
              <OutlineIcon className={`size-4 ${retrying ? "animate-[spin_1s_linear_infinite_reverse]" : ""}`}>
                <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
                <path d="M3 3v5h5" />
              </OutlineIcon>
            </RowButton>
          )}
          <RowButton label={t("settings.history.delete")} disabled={retrying} onClick={() => onDelete(entry.id)}>
            <OutlineIcon className="size-4">
              <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6" />
            </OutlineIcon>
          </RowButton>
        </div>
      </div>
      {retrying ? (
        <p className="animate-[history-pulse_3s_ease-in-out_infinite] text-sm italic">{t("settings.history.transcribing")}</p>
      ) : blank ? (
        <p className="text-sm italic text-text/40">{t("settings.history.transcriptionFailed")}</p>
      ) : (
        <p className="select-text whitespace-pre-wrap break-words text-sm italic text-text/90">{text}</p>
      )}
      {hasRecording && <AudioPlayer onLoadRequest={() => recordingAddress(entry.file_name)} />}
    </li>
  );
}
