import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SecureInputStatus } from "../bindings";
import i18n from "../i18n";
import { flush, installFakeShell } from "../testing/fakeShell";
import { SECURE_INPUT_HELP_URL, SecureInputBanner } from "./SecureInputBanner";
import { secureInputBlocks, secureInputMessage } from "./secureInput";

const status = (over: Partial<SecureInputStatus>): SecureInputStatus => ({
  enabled: true,
  sustained: true,
  culprit_pid: null,
  culprit_name: null,
  fallback_active: false,
  covered_bindings: [],
  degraded_bindings: [],
  uncovered_bindings: [],
  recorder_blocked: false,
  ...over,
});

const text = (s: SecureInputStatus) => {
  const { key, values } = secureInputMessage(s);
  return i18n.getFixedT("en")(key, values);
};

afterEach(cleanup);

describe("secure input banner text", () => {
  it.each([
    ["not sustained, degraded only", status({ sustained: false, degraded_bindings: ["transcribe"] }), null],
    ["sustained, nothing hit", status({ covered_bindings: ["transcribe"] }), null],
    ["recorder blocked, no culprit", status({ sustained: false, recorder_blocked: true }), "macOS is temporarily blocking shortcut changes"],
    [
      "recorder blocked with a culprit",
      status({ recorder_blocked: true, culprit_name: "1Password" }),
      "1Password may be blocking shortcut changes",
    ],
    [
      "recorder blocked and one degraded binding",
      status({ sustained: false, recorder_blocked: true, degraded_bindings: ["cancel"] }),
      "macOS is temporarily blocking 1 shortcut",
    ],
    [
      "two uncovered and one degraded that is also uncovered",
      status({ uncovered_bindings: ["transcribe", "cancel"], degraded_bindings: ["cancel"] }),
      "macOS is temporarily blocking 2 shortcuts",
    ],
    [
      "one binding with a culprit",
      status({ uncovered_bindings: ["transcribe"], culprit_name: "Terminal" }),
      "Terminal may be blocking 1 shortcut",
    ],
    [
      "three bindings with a culprit",
      status({ uncovered_bindings: ["a", "b"], degraded_bindings: ["c"], culprit_name: "Terminal" }),
      "Terminal may be blocking 3 shortcuts",
    ],
  ])("%s → %s", (_name, s, expected) => {
    expect(secureInputBlocks(s)).toBe(expected !== null);
    if (expected) expect(text(s)).toBe(expected);
  });

  it("keeps the one-shortcut form in Chinese, whose plural rule never picks it", () => {
    const { key, values } = secureInputMessage(status({ uncovered_bindings: ["transcribe"], culprit_name: "Terminal" }));
    expect(i18n.getFixedT("zh")(key, values)).toBe("Terminal 可能正在阻止 1 个快捷键");
  });

  it("shows nothing without a status", () => {
    expect(secureInputBlocks(null)).toBe(false);
  });
});

describe("secure input banner", () => {
  it("follows the core's status, stays dismissed until the condition clears, and links to the fix", async () => {
    const core = installFakeShell()
      .on("get_secure_input_status", () => status({ uncovered_bindings: ["transcribe"] }))
      .on("plugin:opener|open_url", () => null);
    render(
      <I18nextProvider i18n={i18n}>
        <SecureInputBanner />
      </I18nextProvider>,
    );
    await act(flush);
    expect(screen.getByRole("alert").textContent).toContain("macOS is temporarily blocking 1 shortcut");

    fireEvent.click(screen.getByRole("button", { name: "How to fix" }));
    expect(core.callsOf("plugin:opener|open_url")).toEqual([{ url: SECURE_INPUT_HELP_URL }]);
    expect(SECURE_INPUT_HELP_URL).toMatch(/\/docs\/troubleshooting#shortcuts-stopped-working-on-macos-secure-input$/);

    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => core.emit("secure-input-changed", status({ uncovered_bindings: ["transcribe", "cancel"] })));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => core.emit("secure-input-changed", status({ enabled: false, sustained: false })));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => core.emit("secure-input-changed", status({ recorder_blocked: true, culprit_name: "Terminal" })));
    expect(screen.getByRole("alert").textContent).toContain("Terminal may be blocking shortcut changes");
  });

  it("stays hidden when the status cannot be read", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    installFakeShell().on("get_secure_input_status", () => {
      throw "no monitor";
    });
    render(
      <I18nextProvider i18n={i18n}>
        <SecureInputBanner />
      </I18nextProvider>,
    );
    await act(flush);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(warn).toHaveBeenCalledWith("Failed to fetch secure input status:", "no monitor");
    warn.mockRestore();
  });
});
