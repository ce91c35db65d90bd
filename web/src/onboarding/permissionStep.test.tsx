import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { draw, settle } from "../testing/settingsKit";
import { toast } from "../toast/toast";
import { PERMISSION_TIMINGS, PermissionStep } from "./PermissionStep";

const os = globalThis as { __QUORVEL_OS__?: { platform: string } };
const CHECK = "plugin:macos-permissions|check_";

let core: FakeShell;
let granted: { microphone: boolean; accessibility: boolean };
let checksFail: boolean;
let onComplete: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  os.__QUORVEL_OS__ = { platform: "macos" };
  granted = { microphone: false, accessibility: false };
  checksFail = false;
  onComplete = vi.fn();
  const answer = (kind: "microphone" | "accessibility") => () => {
    if (checksFail) throw "no permission service";
    return granted[kind];
  };
  core = installFakeShell()
    .on(`${CHECK}microphone_permission`, answer("microphone"))
    .on(`${CHECK}accessibility_permission`, answer("accessibility"))
    .on("plugin:macos-permissions|request_microphone_permission", () => null)
    .on("plugin:macos-permissions|request_accessibility_permission", () => null)
    .on("initialize_input_system", () => null)
    .on("initialize_shortcuts", () => null)
    .on("get_available_microphones", () => [])
    .on("get_available_output_devices", () => []);
  vi.spyOn(toast, "error");
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  delete os.__QUORVEL_OS__;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(preview = false) {
  draw(<PermissionStep onComplete={onComplete} preview={preview} />);
  await settle();
}

const cardState = (kind: string) => document.querySelector(`[data-permission="${kind}"]`)?.getAttribute("data-state");
const grantButton = (kind: string) =>
  document.querySelector(`[data-permission="${kind}"] button`) as HTMLButtonElement;
const checks = () => core.calls.filter((c) => c.command.startsWith(CHECK)).length;

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("PermissionStep", () => {
  it("with both granted shows All set!, sets up input, refreshes the devices and completes 300 ms later", async () => {
    granted = { microphone: true, accessibility: true };
    await open();
    expect(screen.getByText("All set!")).toBeTruthy();
    expect(core.callsOf("initialize_input_system")).toHaveLength(1);
    expect(core.callsOf("initialize_shortcuts")).toHaveLength(1);
    expect(core.callsOf("get_available_microphones")).toHaveLength(1);
    expect(core.callsOf("get_available_output_devices")).toHaveLength(1);
    await advance(PERMISSION_TIMINGS.completionDelay - 1);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it("shows missing permissions with their grant buttons, microphone first", async () => {
    granted = { microphone: true, accessibility: false };
    await open();
    const cards = [...document.querySelectorAll("[data-permission]")].map((c) => c.getAttribute("data-permission"));
    expect(cards).toEqual(["microphone", "accessibility"]);
    expect(cardState("microphone")).toBe("granted");
    expect(cardState("accessibility")).toBe("needed");
    expect(grantButton("accessibility").textContent).toBe("Grant Permission");
    expect(core.callsOf("initialize_input_system")).toHaveLength(0);
    await advance(5 * PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(2);
  });

  it("waits after a request, polls every second and completes once both are granted", async () => {
    granted = { microphone: true, accessibility: false };
    await open();
    fireEvent.click(grantButton("accessibility"));
    await settle();
    expect(core.callsOf("plugin:macos-permissions|request_accessibility_permission")).toHaveLength(1);
    expect(cardState("accessibility")).toBe("waiting");
    expect(screen.getByText("Waiting...")).toBeTruthy();
    await advance(PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(4);
    expect(cardState("accessibility")).toBe("waiting");
    granted.accessibility = true;
    await advance(PERMISSION_TIMINGS.poll);
    expect(cardState("accessibility")).toBe("granted");
    expect(core.callsOf("initialize_input_system")).toHaveLength(1);
    expect(core.callsOf("initialize_shortcuts")).toHaveLength(1);
    await advance(PERMISSION_TIMINGS.completionDelay);
    expect(onComplete).toHaveBeenCalledTimes(1);
    const after = checks();
    await advance(5 * PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(after);
  });

  it("runs one polling timer for two requests", async () => {
    await open();
    fireEvent.click(grantButton("microphone"));
    await settle();
    fireEvent.click(grantButton("accessibility"));
    await settle();
    const before = checks();
    await advance(PERMISSION_TIMINGS.poll);
    expect(checks() - before).toBe(2);
  });

  it("stops polling after three failed polls in a row with one toast, and a new request polls again", async () => {
    await open();
    fireEvent.click(grantButton("microphone"));
    await settle();
    checksFail = true;
    await advance(10 * PERMISSION_TIMINGS.poll);
    expect(toast.error).toHaveBeenCalledTimes(1);
    expect(toast.error).toHaveBeenCalledWith("Failed to check permissions. Please try again.");
    expect(console.warn).toHaveBeenCalledWith("Error checking permissions:", "no permission service");
    expect(cardState("microphone")).toBe("waiting");
    const stopped = checks();
    await advance(5 * PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(stopped);
    checksFail = false;
    fireEvent.click(grantButton("accessibility"));
    await settle();
    await advance(PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(stopped + 2);
  });

  it("counts only consecutive failed polls", async () => {
    await open();
    fireEvent.click(grantButton("microphone"));
    await settle();
    for (let round = 0; round < 3; round++) {
      checksFail = true;
      await advance(2 * PERMISSION_TIMINGS.poll);
      checksFail = false;
      await advance(PERMISSION_TIMINGS.poll);
    }
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("shows both as needed with a toast when the first check fails", async () => {
    checksFail = true;
    await open();
    expect(cardState("microphone")).toBe("needed");
    expect(cardState("accessibility")).toBe("needed");
    expect(toast.error).toHaveBeenCalledWith("Failed to check permissions. Please try again.");
  });

  it("reports a request that fails and keeps the grant button", async () => {
    await open();
    core.on("plugin:macos-permissions|request_microphone_permission", () => {
      throw "denied";
    });
    fireEvent.click(grantButton("microphone"));
    await settle();
    expect(toast.error).toHaveBeenCalledWith("Failed to request permission. Please try again.");
    expect(console.warn).toHaveBeenCalledWith("Failed to request microphone permission:", "denied");
    expect(cardState("microphone")).toBe("needed");
  });

  it("completes at once off macOS without a check", async () => {
    os.__QUORVEL_OS__ = { platform: "linux" };
    await open();
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(checks()).toBe(0);
  });

  it("in preview checks and requests nothing and never completes", async () => {
    granted = { microphone: true, accessibility: true };
    await open(true);
    expect(cardState("microphone")).toBe("needed");
    expect(cardState("accessibility")).toBe("needed");
    fireEvent.click(grantButton("microphone"));
    await settle();
    await advance(5 * PERMISSION_TIMINGS.poll);
    expect(core.calls).toEqual([]);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it("clears its timers when it goes away", async () => {
    await open();
    fireEvent.click(grantButton("microphone"));
    await settle();
    cleanup();
    const before = checks();
    await advance(5 * PERMISSION_TIMINGS.poll);
    expect(checks()).toBe(before);
  });
});
