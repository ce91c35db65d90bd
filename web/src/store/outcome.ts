import type { Result } from "../bindings";

/** A command's outcome with error replies and failed calls folded together. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

function isResult(value: unknown): value is Result<unknown, unknown> {
  return (
    typeof value === "object" &&
    value !== null &&
    "status" in value &&
    ((value as { status: unknown }).status === "ok" || (value as { status: unknown }).status === "error")
  );
}

type Unwrapped<T> = T extends { status: "ok"; data: infer V } ? V : T extends { status: "error" } ? never : T;

/** Awaits a command wrapper; a Result reply is unwrapped, a thrown call becomes a failure. */
export async function settle<T>(call: () => Promise<T>): Promise<Outcome<Unwrapped<T>>> {
  try {
    const reply = await call();
    if (isResult(reply)) {
      return reply.status === "ok"
        ? { ok: true, value: reply.data as Unwrapped<T> }
        : { ok: false, error: reply.error };
    }
    return { ok: true, value: reply as Unwrapped<T> };
  } catch (error) {
    return { ok: false, error };
  }
}
