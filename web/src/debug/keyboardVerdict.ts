import type { KeyboardDiagnosticReport } from "../bindings";

export type KeyboardVerdict = "verdictBlocked" | "verdictSuspicious" | "verdictNoEvents" | "verdictOk";

/** The first verdict that applies to a keyboard diagnostic's counts. */
export function keyboardVerdict(report: KeyboardDiagnosticReport): KeyboardVerdict {
  if (report.secure_input_enabled && report.key_down === 0) return "verdictBlocked";
  if (!report.secure_input_enabled && report.key_down === 0 && report.flags_changed > 0) return "verdictSuspicious";
  if (report.key_down === 0 && report.flags_changed === 0 && report.mouse === 0) return "verdictNoEvents";
  return "verdictOk";
}
