import { act, cleanup, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { flush, installFakeShell } from "../testing/fakeShell";
import { useSettings } from "./useSettings";

afterEach(cleanup);

describe("useSettings", () => {
  it("starts loading once for all views and re-renders on a write", async () => {
    const shell = installFakeShell()
      .on("get_app_settings", () => ({ audio_feedback: false }))
      .on("get_default_settings", () => ({}))
      .on("check_custom_sounds", () => ({ start: false, stop: false }))
      .on("is_update_checks_locked", () => true)
      .on("is_updater_configured", () => true)
      .on("change_audio_feedback_setting", () => null);
    const first = renderHook(() => useSettings());
    const second = renderHook(() => useSettings());
    await act(flush);
    expect(shell.callsOf("get_app_settings")).toHaveLength(1);
    expect(first.result.current.isLoading).toBe(false);
    expect(first.result.current.updateChecksLocked).toBe(true);
    expect(second.result.current.audioFeedbackEnabled).toBe(false);
    await act(() => first.result.current.updateSetting("audio_feedback", true));
    expect(second.result.current.audioFeedbackEnabled).toBe(true);
  });
});
