import type { AccountStatus } from "../bindings";

export interface PlanMinutes {
  left: number;
  total: number;
  pro: boolean;
}

const MS_PER_MINUTE = 60_000;

/** Minutes left and granted on the pro plan when there is one, else on the trial. */
export function planMinutes(status: AccountStatus): PlanMinutes {
  const usage = status.pro ?? status.trial;
  return {
    left: Math.floor(usage.remaining_ms / MS_PER_MINUTE),
    total: Math.floor(usage.granted_ms / MS_PER_MINUTE),
    pro: status.pro !== null,
  };
}
