/** One line of the live log. */
export interface LogEntry {
  id: number;
  level: number;
  /** Local time of receipt, "HH:MM:SS". */
  time: string;
  message: string;
}

/** Entries kept in the pending buffer and in the shown list. */
export const LOG_LINE_CAP = 1000;
/** How often the pending buffer is moved to the shown list. */
export const LOG_FLUSH_MS = 250;
/** The list follows new lines while the user's last scroll left it closer than this to its bottom. */
export const FOLLOW_DISTANCE_PX = 24;

const TAGS: Record<number, { tag: string; tagClass: string; messageClass: string }> = {
  1: { tag: "TRACE", tagClass: "text-text/50", messageClass: "" },
  2: { tag: "DEBUG", tagClass: "text-sky-500", messageClass: "" },
  3: { tag: "INFO", tagClass: "text-emerald-500", messageClass: "" },
  4: { tag: "WARN", tagClass: "text-amber-500", messageClass: "text-amber-500" },
  5: { tag: "ERROR", tagClass: "text-red-500", messageClass: "text-red-500" },
};
const OTHER = { tag: "LOG", tagClass: "text-text/50", messageClass: "" };

/** The tag of a log level and the colours of its tag and message. */
export function levelStyle(level: number): { tag: string; tagClass: string; messageClass: string } {
  return TAGS[level] ?? OTHER;
}

/** `list` followed by `added`, keeping the last `cap` entries. */
export function appendCapped<T>(list: readonly T[], added: readonly T[], cap = LOG_LINE_CAP): T[] {
  const joined = list.length === 0 ? [...added] : [...list, ...added];
  return joined.length > cap ? joined.slice(joined.length - cap) : joined;
}

/** A time as hours, minutes and seconds of the local clock, two digits each. */
export function clockTime(at: Date): string {
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

/** The shown lines as the clipboard gets them: "time tag message", one per line. */
export function copiedText(entries: readonly LogEntry[]): string {
  return entries.map((entry) => `${entry.time} ${levelStyle(entry.level).tag} ${entry.message}`).join("\n");
}
