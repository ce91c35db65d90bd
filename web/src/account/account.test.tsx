import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountStatus } from "../bindings";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { planMinutes } from "./planMinutes";
import { useAccountStatus } from "./useAccountStatus";

function status(trial: [number, number], pro: [number, number] | null): AccountStatus {
  const usage = ([remaining, granted]: [number, number]) => ({ remaining_ms: remaining, granted_ms: granted });
  return {
    email: "a@example.org",
    plan: pro ? "pro" : "free",
    trial: { status: "granted", used_ms: 0, release_at: null, ...usage(trial) },
    pro: pro ? ({ ...usage(pro) } as AccountStatus["pro"]) : null,
  } as AccountStatus;
}

describe("planMinutes", () => {
  it.each([
    ["pro", status([60_000, 120_000], [600_000, 6_000_000]), { left: 10, total: 100, pro: true }],
    ["trial", status([59_999, 900_000], null), { left: 0, total: 15, pro: false }],
    ["trial fractions dropped", status([150_000, 1_830_000], null), { left: 2, total: 30, pro: false }],
  ])("%s", (_name, value, minutes) => {
    expect(planMinutes(value)).toEqual(minutes);
  });
});

describe("useAccountStatus", () => {
  let shell: FakeShell;
  let replies: unknown[];

  beforeEach(() => {
    vi.useFakeTimers();
    shell = installFakeShell();
    replies = [];
    shell.on("account_status", () => {
      const next = replies.shift();
      if (next instanceof Error || typeof next === "string") throw next;
      return next;
    });
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  const signedIn = status([60_000, 60_000], null);

  async function settle() {
    await act(async () => {
      await flush();
    });
  }

  it("reads when shown, on account-changed, on focus and on the interval; an error keeps the value", async () => {
    replies.push(null);
    const { result, unmount } = renderHook(() => useAccountStatus(1000));
    expect(result.current.status).toBeUndefined();
    await settle();
    expect(result.current.status).toBeNull();

    replies.push(signedIn);
    shell.emit("account-changed", null);
    await settle();
    expect(result.current.status).toEqual(signedIn);

    replies.push("service unreachable");
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(result.current.status).toEqual(signedIn);

    replies.push(null);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(result.current.status).toBeNull();
    expect(shell.callsOf("account_status")).toHaveLength(4);

    unmount();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    window.dispatchEvent(new Event("focus"));
    expect(shell.callsOf("account_status")).toHaveLength(4);
    expect(shell.listenerCount("account-changed")).toBe(0);
  });

  it("does not read on the interval while the document is hidden", async () => {
    replies.push(null);
    renderHook(() => useAccountStatus(1000));
    await settle();
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(shell.callsOf("account_status")).toHaveLength(1);
    visibility.mockRestore();
  });
});
