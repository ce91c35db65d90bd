/** The text of a failure: a thrown error's message, or the core's error reply as it came. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
