import type { AccountStatus } from "../bindings";

export interface PlanMinutes {
  left: number;
  total: number;
  pro: boolean;
}

const MS_PER_MINUTE = 60_000;

/** Whole minutes of a millisecond figure, the fraction dropped. */
export function wholeMinutes(ms: number): number {
  return Math.floor(ms / MS_PER_MINUTE);
}

/** Minutes left and granted on the pro plan when there is one, else on the trial. */
export function planMinutes(status: AccountStatus): PlanMinutes {
  const usage = status.pro ?? status.trial;
  return {
    left: wholeMinutes(usage.remaining_ms),
    total: wholeMinutes(usage.granted_ms),
    pro: status.pro !== null,
  };
}
