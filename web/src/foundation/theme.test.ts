import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { applyTheme, readStoredTheme, syncThemeFromSettings, THEME_STORAGE_KEY } from "./theme";

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute("data-theme");
});
afterEach(() => vi.restoreAllMocks());

describe("stored theme", () => {
  it.each([
    [null, "light"],
    ["sepia", "light"],
    ["system", "system"],
    ["dark", "dark"],
  ])("stored %j reads as %s", (stored, theme) => {
    if (stored !== null) localStorage.setItem(THEME_STORAGE_KEY, stored);
    expect(readStoredTheme()).toBe(theme);
  });

  it("reads light when the storage throws", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readStoredTheme()).toBe("light");
  });
});

describe("applyTheme", () => {
  it("marks light and dark, removes the mark for system, and stores the choice", () => {
    applyTheme("dark");
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("dark");
    applyTheme("system");
    expect(root.hasAttribute("data-theme")).toBe(false);
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe("system");
  });

  it("still marks the document when storing fails", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    applyTheme("light");
    expect(root.getAttribute("data-theme")).toBe("light");
  });
});

describe("syncThemeFromSettings", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });

  it.each([
    [{ theme: "dark" }, "dark"],
    [{}, null],
  ])("settings %j give data-theme %s", async (settings, mark) => {
    root.setAttribute("data-theme", "light");
    shell.on("get_app_settings", () => settings);
    await syncThemeFromSettings();
    expect(root.getAttribute("data-theme")).toBe(mark);
  });

  it("an error reply changes nothing; a failed call is logged", async () => {
    applyTheme("dark");
    shell.on("get_app_settings", () => Promise.reject("unreadable"));
    await syncThemeFromSettings();
    expect(root.getAttribute("data-theme")).toBe("dark");
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failure = new Error("closed");
    shell.on("get_app_settings", () => {
      throw failure;
    });
    await syncThemeFromSettings();
    expect(root.getAttribute("data-theme")).toBe("dark");
    expect(warn).toHaveBeenCalledWith("Failed to sync theme from settings:", failure);
  });
});
