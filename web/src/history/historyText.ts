import type { TFunction } from "i18next";
import type { HistoryEntry } from "../bindings";

/** The text a row shows and copies: the cleaned text unless it is blank, else the transcript. */
export function entryText(entry: HistoryEntry): string {
  const cleaned = entry.post_processed_text;
  return cleaned != null && cleaned.trim() !== "" ? cleaned : entry.transcription_text;
}

/** A timestamp of Unix seconds as a local date and time in `language`; the text itself when it is no date. */
export function formatEntryDate(timestamp: string, language: string): string {
  const date = new Date(Number.parseInt(timestamp, 10) * 1000);
  if (Number.isNaN(date.getTime())) return timestamp;
  try {
    return new Intl.DateTimeFormat(language, {
      year: "numeric",
      month: "long",
      day: "numeric",
      hour: "2-digit",
      minute: "2-digit",
    }).format(date);
  } catch (error) {
    console.error("Failed to format date:", error);
    return timestamp;
  }
}

/** The description of a failed retry: the catalogue's text for a reason code, else the error itself. */
export function retryFailureText(message: string, t: TFunction): string {
  const key = `orvana.reason.${message}`;
  return t(key, { defaultValue: message });
}
