import type { SecureInputStatus } from "../bindings";

/** Whether secure input currently blocks shortcuts or the shortcut recorder. */
export function secureInputBlocks(status: SecureInputStatus | null): boolean {
  if (!status) return false;
  const bindingsHit = status.degraded_bindings.length > 0 || status.uncovered_bindings.length > 0;
  return (status.sustained && bindingsHit) || status.recorder_blocked;
}

/** The banner's text key and values: distinct blocked bindings, with or without a culprit. */
export function secureInputMessage(status: SecureInputStatus): { key: string; values: Record<string, unknown> } {
  const count = new Set([...status.uncovered_bindings, ...status.degraded_bindings]).size;
  const name = status.culprit_name;
  if (count > 0) {
    const suffix = count === 1 ? "_one" : "_other";
    return name
      ? { key: `secureInput.blockedWithCulprit${suffix}`, values: { name, count } }
      : { key: `secureInput.blockedNoCulprit${suffix}`, values: { count } };
  }
  return name
    ? { key: "secureInput.recorderBlockedWithCulprit", values: { name } }
    : { key: "secureInput.recorderBlockedNoCulprit", values: {} };
}
