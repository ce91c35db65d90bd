import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { firstRunCheck } from "../onboarding/onboardingFlow";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { AccessibilityBanner } from "./AccessibilityBanner";

const os = globalThis as { __QUORVEL_OS__?: { platform: string } };

beforeEach(() => {
  os.__QUORVEL_OS__ = { platform: "macos" };
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  delete os.__QUORVEL_OS__;
  vi.restoreAllMocks();
});

const banner = async () => {
  render(
    <I18nextProvider i18n={i18n}>
      <AccessibilityBanner />
    </I18nextProvider>,
  );
  await act(flush);
};
const click = async () => {
  fireEvent.click(screen.getByRole("button", { name: "Open System Settings" }));
  await act(flush);
};

describe("accessibility banner", () => {
  let core: FakeShell;
  let granted: boolean;
  beforeEach(() => {
    granted = false;
    core = installFakeShell()
      .on("plugin:macos-permissions|check_accessibility_permission", () => granted)
      .on("plugin:macos-permissions|request_accessibility_permission", () => {
        throw "prompt failed";
      });
  });

  it("asks for the permission, then verifies it until granted", async () => {
    await banner();
    expect(screen.getByRole("alert").textContent).toContain("Quorvel needs accessibility permissions to type transcribed text.");
    await click();
    expect(core.callsOf("plugin:macos-permissions|request_accessibility_permission")).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith("Error requesting permissions:", "prompt failed");
    await click();
    expect(core.callsOf("plugin:macos-permissions|request_accessibility_permission")).toHaveLength(1);
    expect(screen.getByRole("alert")).toBeTruthy();
    granted = true;
    await click();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("stays hidden when granted, and on other systems asks nothing", async () => {
    granted = true;
    await banner();
    expect(screen.queryByRole("alert")).toBeNull();
    cleanup();
    os.__QUORVEL_OS__ = { platform: "linux" };
    granted = false;
    await banner();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(core.callsOf("plugin:macos-permissions|check_accessibility_permission")).toHaveLength(1);
  });
});

describe("first-run check", () => {
  it.each([
    [true, true, { step: "done", wasCompleted: true }, 0],
    [false, true, { step: "accessibility", wasCompleted: true }, 1],
    [true, false, { step: "accessibility", wasCompleted: true }, 1],
  ])("accessibility %s, microphone %s → %o", async (accessibility, microphone, result, shown) => {
    const core = installFakeShell()
      .on("get_app_settings", () => ({ onboarding_completed: true }))
      .on("plugin:macos-permissions|check_accessibility_permission", () => accessibility)
      .on("plugin:macos-permissions|check_microphone_permission", () => microphone)
      .on("show_main_window_command", () => null);
    expect(await firstRunCheck()).toEqual(result);
    expect(core.callsOf("show_main_window_command")).toHaveLength(shown);
  });

  it("goes on to the main layout when the permissions cannot be checked", async () => {
    installFakeShell().on("get_app_settings", () => ({ onboarding_completed: true }));
    expect(await firstRunCheck()).toEqual({ step: "done", wasCompleted: true });
    expect(console.warn).toHaveBeenCalledWith("Failed to check macOS permissions:", expect.anything());
  });

  it("falls back to the permission screen when the onboarding state cannot be read", async () => {
    installFakeShell().on("get_app_settings", () => ({ onboarding_completed: false }));
    expect(await firstRunCheck()).toEqual({ step: "accessibility", wasCompleted: false });
    expect(console.warn).toHaveBeenCalledWith("Failed to check onboarding status:", expect.anything());
  });
});
