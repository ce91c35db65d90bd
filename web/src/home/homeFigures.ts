import type { Dashboard, LastDictation } from "../bindings";
import { osType } from "../foundation/platform";
import { type KeyboardNames, modifierLabel } from "../settings/shortcut/keyNames";

/** The clean-up modes in switch order. */
export const CLEANUP_MODES = ["raw", "clear", "structured"] as const;
/** Days the dashboard covers. */
export const DASHBOARD_DAYS = 7;
/** Stands for a figure not known yet. */
export const UNKNOWN_FIGURE = "··";

/** The greeting's catalogue key for a local hour. */
export function greetingKey(hour: number): string {
  if (hour < 5) return "home.greeting.night";
  if (hour < 12) return "home.greeting.morning";
  if (hour < 18) return "home.greeting.afternoon";
  return "home.greeting.evening";
}

const KEY_NAMES: Record<string, string> = {
  ctrl: "Ctrl",
  control: "Ctrl",
  super: "Cmd",
  meta: "Cmd",
  command: "Cmd",
  alt: "Alt",
  shift: "Shift",
  space: "Space",
};

/**
 * The key caps of a binding such as "ctrl+shift+f5"; "ctrl+super" when there is none. Option and
 * Command are named as `os`'s keyboards name them (Alt and Super on Linux).
 */
export function shortcutKeyLabels(binding: string | null | undefined, os: KeyboardNames = osType()): string[] {
  return (binding || "ctrl+super").split("+").map((part) => {
    const modifier = os === "macos" ? null : modifierLabel(part.toLowerCase(), os);
    if (modifier) return modifier;
    const named = KEY_NAMES[part.toLowerCase()];
    if (named) return named;
    return part.length === 1 ? part.toUpperCase() : part.charAt(0).toUpperCase() + part.slice(1);
  });
}

export interface DayBar {
  label: string;
  count: number;
  today: boolean;
}

export interface DashboardFigures {
  days: DayBar[];
  chars: number;
  total: number;
  today: number;
  yesterday: number;
  difference: number;
  last: LastDictation | null;
}

/** The short weekday of a local "YYYY-MM-DD" date in `language`. */
function weekday(date: string, language: string): string {
  const [year, month, day] = date.split("-").map(Number);
  return new Intl.DateTimeFormat(language, { weekday: "short" }).format(new Date(year, month - 1, day));
}

export function dashboardFigures(dashboard: Dashboard, language: string): DashboardFigures {
  const days = dashboard.days.map((d, i) => ({
    label: weekday(d.date, language),
    count: d.dictations,
    today: i === dashboard.days.length - 1,
  }));
  const counts = days.map((d) => d.count);
  const today = counts.at(-1) ?? 0;
  const yesterday = counts.at(-2) ?? 0;
  const last = dashboard.last && dashboard.last.inserted.trim() !== "" ? dashboard.last : null;
  return {
    days,
    chars: dashboard.days.reduce((sum, d) => sum + d.chars, 0),
    total: counts.reduce((sum, c) => sum + c, 0),
    today,
    yesterday,
    difference: today - yesterday,
    last,
  };
}

/** Pixel figures of the week chart. */
export const CHART = {
  height: 165,
  /** The part of each column under its track: the weekday label and its gap. */
  labelBand: 26,
  /** The track's height above the label band. */
  track: 107,
  minBar: 10,
  tagLift: 6,
} as const;

export interface ChartLayout {
  max: number;
  /** Index of the first day with the largest count, or null when every count is 0. */
  peak: number | null;
  average: number;
  /** Height of each bar in percent of the track (0 for no dictation). */
  bars: number[];
  /** Distance of the average line above the box's bottom edge, or null when the average is 0. */
  averageLine: number | null;
}

export function weekChartLayout(counts: number[]): ChartLayout {
  const max = Math.max(1, ...counts);
  const top = Math.max(0, ...counts);
  const peak = top > 0 ? counts.indexOf(top) : null;
  const total = counts.reduce((sum, c) => sum + c, 0);
  const average = counts.length > 0 ? total / counts.length : 0;
  return {
    max,
    peak,
    average,
    bars: counts.map((c) => (c === 0 ? 0 : (c / max) * 100)),
    averageLine: average > 0 ? CHART.labelBand + (average / max) * CHART.track : null,
  };
}
