import i18next from "i18next";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { options, resources } from "../i18n";
import { FakeShell, installFakeShell } from "../testing/fakeShell";
import { languageDirection, normalizeLocale, offeredLanguages, offeredLanguagesFor, syncLanguageFromSettings } from "./languages";

describe("normalizeLocale", () => {
  it.each([
    ["en-US", "en"],
    ["en-GB", "en"],
    ["EN", "en"],
    ["zh_TW", "zh"],
    ["zh-Hant-HK", "zh"],
    ["zh-Hans-HK", "zh"],
    ["yue", "zh"],
    ["zh_CN", "zh"],
    ["fr-FR", null],
    ["", null],
    [null, null],
  ])("%s gives %s", (tag, code) => {
    expect(normalizeLocale(tag)).toBe(code);
  });

  it("prefers a Traditional Chinese resource when one is offered", () => {
    const withTraditional = offeredLanguagesFor(["en", "zh", "zh-TW"]);
    expect(normalizeLocale("zh-Hant", withTraditional)).toBe("zh-TW");
    expect(normalizeLocale("zh-HK", withTraditional)).toBe("zh-TW");
    expect(normalizeLocale("zh-Hans-HK", withTraditional)).toBe("zh");
    expect(normalizeLocale("yue-Hans", withTraditional)).toBe("zh");
    expect(normalizeLocale("yue", withTraditional)).toBe("zh-TW");
  });
});

describe("offered languages", () => {
  it("offers English then Simplified Chinese, unknown codes last by name", () => {
    expect(offeredLanguages.map((l) => [l.code, l.nativeName])).toEqual([
      ["en", "English"],
      ["zh", "简体中文"],
    ]);
    expect(offeredLanguagesFor(["xx", "de", "aa", "en"]).map((l) => l.code)).toEqual(["en", "de", "aa", "xx"]);
  });

  it.each([
    ["ar", "rtl"],
    ["he-IL", "rtl"],
    ["AR-eg", "rtl"],
    ["en", "ltr"],
    ["zh", "ltr"],
  ])("%s is written %s", (code, direction) => {
    expect(languageDirection(code)).toBe(direction);
  });
});

describe("syncLanguageFromSettings", () => {
  let shell: FakeShell;
  let warn: ReturnType<typeof vi.spyOn>;
  const i18n = i18next.createInstance();

  beforeEach(async () => {
    shell = installFakeShell();
    warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await i18n.init({ ...options, resources, lng: "en" });
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["zh-TW", "en-US", "zh", false],
    ["en-GB", "zh_CN", "en", false],
    ["fr", "zh_CN", "en", false],
    ["", "zh_CN", "zh", true],
  ])("app_language %j with system locale %s shows %s", async (stored, locale, shown, asked) => {
    shell.on("get_app_settings", () => ({ app_language: stored }));
    shell.on("plugin:os|locale", () => locale);
    await syncLanguageFromSettings(i18n);
    expect(i18n.language).toBe(shown);
    expect(shell.callsOf("plugin:os|locale").length > 0).toBe(asked);
  });

  it("takes the system locale when the settings answer an error", async () => {
    shell.on("get_app_settings", () => Promise.reject("unreadable"));
    shell.on("plugin:os|locale", () => "zh-CN");
    await syncLanguageFromSettings(i18n);
    expect(i18n.language).toBe("zh");
  });

  it("logs a failure and keeps the language", async () => {
    shell.on("get_app_settings", () => ({}));
    const failure = new Error("no os plugin");
    shell.on("plugin:os|locale", () => {
      throw failure;
    });
    await syncLanguageFromSettings(i18n);
    expect(i18n.language).toBe("en");
    expect(warn).toHaveBeenCalledWith("Failed to sync language from settings:", failure);
  });
});
