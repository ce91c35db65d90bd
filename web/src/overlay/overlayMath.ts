// The overlay's level meter and timer arithmetic.

export const LEVEL_BAR_COUNT = 9;
export const SMOOTHED_LEVEL_COUNT = 16;
export const LEVEL_SMOOTHING = 0.7;

/** Moves each smoothed level towards the payload's value; missing or falsy values count as 0. */
export function smoothLevels(previous: readonly number[], payload: unknown): number[] {
  const values = Array.isArray(payload) ? payload : [];
  return previous.map((level, i) => {
    const target = Number(values[i]) || 0;
    return level * LEVEL_SMOOTHING + target * (1 - LEVEL_SMOOTHING);
  });
}

/** A bar's height in pixels: 3 px at rest, 18 px at full level. */
export function barHeight(level: number): number {
  return Math.max(3, Math.min(18, 3 + Math.pow(Math.max(0, level), 0.7) * 15));
}

/** Minutes, a colon and two-digit seconds; minutes are never padded and never become hours. */
export function formatElapsed(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}
