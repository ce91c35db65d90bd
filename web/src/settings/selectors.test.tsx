import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import type { ReactElement } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import i18n from "../i18n";
import { applyDocumentLanguage } from "../foundation/languages";
import { flush, installFakeShell, type FakeShell } from "../testing/fakeShell";
import { settingsStore } from "../store/useSettings";
import { AppLanguageSelector } from "./AppLanguageSelector";
import { ThemeSelector } from "./ThemeSelector";

let shell: FakeShell;

beforeEach(async () => {
  shell = installFakeShell()
    .on("get_app_settings", () => ({ theme: "light", app_language: "" }))
    .on("get_default_settings", () => ({}))
    .on("check_custom_sounds", () => ({ start: false, stop: false }))
    .on("is_update_checks_locked", () => false)
    .on("is_updater_configured", () => true);
  await settingsStore.getState().refreshSettings();
  i18n.on("languageChanged", applyDocumentLanguage);
});
afterEach(async () => {
  cleanup();
  i18n.off("languageChanged", applyDocumentLanguage);
  await i18n.changeLanguage("en");
});

function draw(element: ReactElement) {
  return render(<I18nextProvider i18n={i18n}>{element}</I18nextProvider>);
}

describe("ThemeSelector", () => {
  it("changes the window before the write is answered and rolls the setting back on failure", async () => {
    const replies = shell.defer("change_theme_setting");
    draw(<ThemeSelector />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Light" }));
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["System", "Light", "Dark"]);
    fireEvent.click(screen.getByRole("option", { name: "Dark" }));
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    expect(screen.getByRole("button", { name: "Dark" })).toBeTruthy();
    await act(async () => {
      await flush();
      replies[0].reject("read-only store");
      await flush();
    });
    expect(shell.callsOf("change_theme_setting")).toEqual([{ theme: "dark" }]);
    expect(screen.getByRole("button", { name: "Light" })).toBeTruthy();
  });
});

describe("AppLanguageSelector", () => {
  it("lists native and English names, switches the page at once and stores the code", async () => {
    shell.on("change_app_language_setting", () => null);
    draw(<AppLanguageSelector />);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "English (English)" }));
    fireEvent.click(screen.getByRole("option", { name: "简体中文 (Simplified Chinese)" }));
    expect(i18n.language).toBe("zh");
    expect(document.documentElement.getAttribute("lang")).toBe("zh");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
    await act(flush);
    expect(shell.callsOf("change_app_language_setting")).toEqual([{ language: "zh" }]);
  });
});
