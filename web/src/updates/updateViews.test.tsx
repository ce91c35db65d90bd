import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "../i18n";
import { settingsStore } from "../store/useSettings";
import { flush, installFakeShell } from "../testing/fakeShell";
import { UpdateButton } from "./UpdateButton";
import { UpdateChecksToggle } from "./UpdateChecksToggle";
import { updateStore } from "./useUpdates";
import { VersionRow } from "./VersionRow";
import type { UpdatePhase } from "./updateStore";

const show = async (view: React.ReactNode) => {
  const { container } = render(<I18nextProvider i18n={i18n}>{view}</I18nextProvider>);
  await act(flush);
  return container;
};

beforeEach(() => {
  installFakeShell().on("plugin:app|version", () => "0.1.3");
  settingsStore.setState({ isLoading: false, settings: { update_checks_enabled: true }, updateChecksLocked: false });
});
afterEach(() => {
  cleanup();
  updateStore.setState({ phase: "idle", version: null, progress: 0, upToDate: false });
});

const inPhase = (phase: UpdatePhase, extra: object = {}) =>
  act(() => updateStore.setState({ phase, version: "0.2.0", ...extra }));

describe("update button", () => {
  it.each([
    ["idle", null],
    ["checking", null],
    ["downloading", null],
    ["ready", "Restart to updateVersion 0.2.0 is ready"],
    ["manual", "Download updateVersion 0.2.0 is ready"],
    ["installing", "Updating…Version 0.2.0 is ready"],
  ] as const)("in phase %s reads %s", async (phase, text) => {
    await show(<UpdateButton />);
    await inPhase(phase);
    const button = screen.queryByRole("button");
    expect(button?.textContent ?? null).toBe(text);
    if (button) expect((button as HTMLButtonElement).disabled).toBe(phase === "installing");
  });

  it("installs on a click", async () => {
    const install = vi.fn(async () => undefined);
    await show(<UpdateButton />);
    await inPhase("ready", { install });
    fireEvent.click(screen.getByRole("button"));
    expect(install).toHaveBeenCalledOnce();
  });
});

describe("version row", () => {
  it.each([
    ["idle", {}, "v0.1.3Check for updates"],
    ["idle", { upToDate: true }, "You're up to datev0.1.3Check for updates"],
    ["checking", {}, "Checking…v0.1.3Check for updates"],
    ["downloading", { progress: 41.6 }, "Downloading v0.2.0… 42%v0.1.3Check for updates"],
    ["ready", {}, "Version 0.2.0 is readyv0.1.3Restart to update"],
    ["manual", {}, "Version 0.2.0 is readyv0.1.3Download update"],
    ["installing", {}, "Updating…v0.1.3Check for updates"],
  ] as const)("in phase %s %o shows %s", async (phase, extra, text) => {
    const row = await show(<VersionRow />);
    await inPhase(phase, extra);
    expect(row.textContent).toBe(`Version${text}`);
    const check = screen.getByRole("button", { name: /Check for updates|Restart to update|Download update/ });
    expect((check as HTMLButtonElement).disabled).toBe(check.textContent === "Check for updates" && phase !== "idle");
  });

  it.each([
    [{ update_checks_enabled: true }, false, false],
    [{ update_checks_enabled: false }, false, true],
    [{}, false, true],
    [{ update_checks_enabled: true }, true, true],
    [{ update_checks_enabled: true }, null, true],
  ])("settings %o with lock %s: check button disabled %s", async (settings, locked, disabled) => {
    settingsStore.setState({ settings, updateChecksLocked: locked });
    await show(<VersionRow />);
    expect((screen.getByRole("button", { name: "Check for updates" }) as HTMLButtonElement).disabled).toBe(disabled);
  });
});

describe("update checks toggle", () => {
  it.each([
    [{ update_checks_enabled: false }, false, false, false, "Automatically check for new versions of Quorvel"],
    [{}, false, true, false, "Automatically check for new versions of Quorvel"],
    [{ update_checks_enabled: true }, true, false, true, "Disabled by system configuration (QUORVEL_DISABLE_UPDATER)"],
    [{ update_checks_enabled: true }, null, true, true, "Automatically check for new versions of Quorvel"],
  ])("settings %o with lock %s: on %s, disabled %s", async (settings, locked, on, disabled, description) => {
    settingsStore.setState({ settings, updateChecksLocked: locked });
    await show(<UpdateChecksToggle />);
    const toggle = screen.getByRole("switch") as HTMLButtonElement;
    expect(toggle.getAttribute("aria-checked")).toBe(String(on));
    expect(toggle.disabled).toBe(disabled);
    fireEvent.mouseEnter(screen.getByRole("button", { name: "More information" }));
    expect(screen.getByText(description)).toBeTruthy();
  });
});
