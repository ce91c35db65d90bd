import { act, cleanup, render, screen } from "@testing-library/react";
import { toast as sonner } from "sonner";
import i18next from "i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { options, resources } from "../i18n";
import "../testing/mediaQueries";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { registerErrorToasts } from "./errorToasts";
import { toast } from "./toast";
import { TOAST_DURATION_MS, ToastArea } from "./ToastArea";

const i18n = i18next.createInstance();
let shell: FakeShell;
let stop: () => void;


beforeEach(async () => {
  vi.useFakeTimers({ shouldAdvanceTime: false });
  await i18n.init({ ...options, resources, lng: "en" });
  shell = installFakeShell();
  render(<ToastArea />);
  stop = await registerErrorToasts(i18n);
});
afterEach(() => {
  stop?.();
  sonner.dismiss();
  cleanup();
  vi.useRealTimers();
  delete (globalThis as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__;
});

function visibleTitles(): string[] {
  return [...document.querySelectorAll("[data-sonner-toast][data-visible='true'] [data-title]")].map(
    (n) => n.textContent ?? "",
  );
}

async function deliver(event: string, payload: unknown) {
  await act(async () => {
    shell.emit(event, payload);
    await vi.advanceTimersByTimeAsync(0);
  });
}

describe("toast area", () => {
  it("shows at most three toasts at the bottom right, each for four seconds", async () => {
    await act(async () => {
      for (let i = 1; i <= 5; i++) toast.message(`Toast ${i}`);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(visibleTitles()).toHaveLength(3);
    expect(document.querySelector("[data-sonner-toaster]")?.getAttribute("data-y-position")).toBe("bottom");
    expect(document.querySelector("[data-sonner-toaster]")?.getAttribute("data-x-position")).toBe("right");
    const shown = visibleTitles();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(TOAST_DURATION_MS - 100);
    });
    expect(visibleTitles()).toEqual(shown);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(shown).toEqual(["Toast 5", "Toast 4", "Toast 3"]);
    expect(visibleTitles()).toEqual([]);
  });
});

describe("error toasts", () => {
  it.each([
    ["recording-error", { error_type: "no_input_device", detail: null }, "No Microphone Found", "No audio input device was detected. Please connect a microphone or headset and try again."],
    ["recording-error", { error_type: "stream_failed", detail: null }, "Failed to start recording: Unknown error", null],
    ["recording-error", { error_type: "stream_failed", detail: "busy" }, "Failed to start recording: busy", null],
    ["paste-error", null, "Failed to Paste Text", "Text could not be pasted into the active application."],
    ["transcription-error", "engine crashed", "Transcription Failed", "engine crashed"],
    ["model-state-changed", { event_type: "loading_failed", model_name: "Parakeet", error: "bad file" }, "Failed to load model: Parakeet", "bad file"],
    ["model-state-changed", { event_type: "loading_failed", model_name: "", error: "bad file" }, "Failed to load model: unknown model", "bad file"],
  ])("%s %j shows %s", async (event, payload, title, description) => {
    await deliver(event, payload);
    expect(screen.getByText(title)).toBeTruthy();
    if (description) expect(screen.getByText(description)).toBeTruthy();
  });

  it("a model event other than a load failure shows nothing", async () => {
    await deliver("model-state-changed", { event_type: "loading_completed", model_name: "Parakeet" });
    expect(visibleTitles()).toEqual([]);
  });

  it.each([
    ["macos", "Grant microphone access in System Settings → Privacy & Security → Microphone."],
    ["plan9", "Microphone access was denied by the operating system. Please grant microphone permission in your system settings."],
  ])("a denied microphone on %s names the platform's settings", async (platform, description) => {
    (globalThis as { __QUORVEL_OS__?: unknown }).__QUORVEL_OS__ = { platform };
    await deliver("recording-error", { error_type: "microphone_permission_denied" });
    expect(screen.getByText("Microphone Access Denied")).toBeTruthy();
    expect(screen.getByText(description)).toBeTruthy();
  });
});
