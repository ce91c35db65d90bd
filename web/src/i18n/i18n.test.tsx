import { afterEach, describe, expect, it } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { I18nextProvider, Trans } from "react-i18next";
import i18next from "i18next";
import i18n, { options, resources, type Language } from ".";
import en from "./locales/en.json";
import zh from "./locales/zh.json";

const t = (lng: Language, key: string, options: Record<string, unknown> = {}) =>
  i18n.getFixedT(lng)(key, options);

describe("catalogue look-up", () => {
  it.each([
    ["en", "onboarding.models.parakeet-tdt-0.6b-v2.name", {}, "Parakeet V2"],
    ["zh", "onboarding.models.parakeet-tdt-0.6b-v2.name", {}, "Parakeet V2"],
    ["en", "dictionary.count", { count: 1 }, "1 term"],
    ["en", "dictionary.count", { count: 5 }, "5 terms"],
    ["en", "dictionary.count", { count: 0 }, "0 terms"],
    ["zh", "dictionary.count", { count: 1 }, "共 1 个词条"],
    ["zh", "dictionary.count", { count: 5 }, "共 5 个词条"],
    ["en", "shell.minutes", { count: 1 }, "1 min"],
    ["en", "shell.minutes", { count: 12 }, "12 min"],
    ["zh", "secureInput.blockedWithCulprit_one", { name: "Terminal" }, "Terminal 可能正在阻止 1 个快捷键"],
    ["en", "secureInput.blockedWithCulprit_other", { name: "Terminal", count: 3 }, "Terminal may be blocking 3 shortcuts"],
    ["en", "errors.recordingFailed", { error: "<b>busy</b> & gone" }, "Failed to start recording: <b>busy</b> & gone"],
    ["en", "orvana.reason.focuslost", {}, "window lost focus"],
    ["en", "account.reasons.device_limit", {}, "too many computers are signed in — sign one out first"],
    ["zh", "overlay.transcribing", {}, "正在转录..."],
    ["en", "appName", {}, "Quorvel"],
    ["zh", "appName", {}, "Quorvel"],
  ] as const)("%s %s %o → %s", (lng, key, options, expected) => {
    expect(t(lng, key, options)).toBe(expected);
  });

  it("takes a text missing in Chinese from English", () => {
    const own = i18next.createInstance();
    void own.init({
      ...options,
      lng: "zh",
      resources: { en: { translation: { only: { english: "English only" } } }, zh: { translation: {} } },
    });
    expect(own.t("only.english")).toBe("English only");
  });

  it.each([
    ["en", "no.such.key", {}, "no.such.key"],
    ["zh", "no.such.key", {}, "no.such.key"],
    ["en", "no.such.key", { defaultValue: "fallback text" }, "fallback text"],
    ["en", "orvana.reason.not_a_code", { defaultValue: "not_a_code" }, "not_a_code"],
    ["en", "errors.micPermissionDenied.haiku", { defaultValue: t("en", "errors.micPermissionDenied.generic") }, en.errors.micPermissionDenied.generic],
    ["en", "errors.micPermissionDenied.macos", { defaultValue: "unused" }, en.errors.micPermissionDenied.macos],
  ] as const)("missing %s %s %o → %s", (lng, key, options, expected) => {
    expect(t(lng, key, options)).toBe(expected);
  });

  it("does not treat a text reached before the last segment as the entry", () => {
    // "appName" is a text; "appName.x" must not resolve to it.
    expect(t("en", "appName.x")).toBe("appName.x");
  });
});

describe("prompt tip markup", () => {
  afterEach(cleanup);

  it.each(["en", "zh"] as const)("%s draws ${output} in a code element and shows no tags", async (lng) => {
    await i18n.changeLanguage(lng);
    try {
      const { container } = render(
        <I18nextProvider i18n={i18n}>
          <p>
            <Trans i18nKey="settings.postProcessing.prompts.promptTip" components={{ code: <code /> }} />
          </p>
        </I18nextProvider>,
      );
      const codes = container.querySelectorAll("code");
      expect(codes).toHaveLength(1);
      expect(codes[0].textContent).toBe("${output}");
      expect(container.textContent).not.toMatch(/[<>]/);
      expect(container.textContent).toContain(lng === "en" ? "Tip: Use ${output} to insert" : "${output}");
    } finally {
      await i18n.changeLanguage("en");
    }
  });

  it("draws a markup-like value as text, not as an element", () => {
    const { container } = render(
      <I18nextProvider i18n={i18n}>
        <p>{i18n.t("errors.recordingFailed", { error: "<img src=x onerror=alert(1)>" })}</p>
      </I18nextProvider>,
    );
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toBe("Failed to start recording: <img src=x onerror=alert(1)>");
  });
});

// Keys of a resource tree as dotted paths.
function keys(tree: object, prefix = ""): string[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === "string" ? [prefix + name] : keys(value as object, `${prefix}${name}.`),
  );
}

const chinesePluralOnly = [
  "shell.minutes_one",
  "home.cloud.oneTime_one",
  "home.today.more_one",
  "home.today.yesterday_one",
  "home.week.average_one",
  "home.chart.subtitle_one",
  "dictionary.count_one",
];

describe("catalogue shape", () => {
  it("Chinese has the English keys minus the counted _one forms", () => {
    const expected = keys(en).filter((key) => !chinesePluralOnly.includes(key));
    expect(keys(zh).sort()).toEqual(expected.sort());
  });

  it("both resources are registered", () => {
    expect(Object.keys(resources)).toEqual(["en", "zh"]);
  });

  it.each([
    ["orvana.notice", 30],
    ["orvana.reason", 46],
    ["account.reasons", 23],
  ])("%s holds %i texts in each language, none empty", (prefix, count) => {
    for (const tree of [en, zh]) {
      const group = keys(tree).filter((key) => key.startsWith(`${prefix}.`));
      expect(group).toHaveLength(count);
      for (const key of group) expect(i18n.getResource("en", "translation", key)).not.toBe("");
    }
  });

  it("account reasons repeat the dictation reason texts", () => {
    for (const [code, text] of Object.entries(en.account.reasons)) {
      expect(text).toBe(en.orvana.reason[code as keyof typeof en.orvana.reason]);
    }
    for (const [code, text] of Object.entries(zh.account.reasons)) {
      expect(text).toBe(zh.orvana.reason[code as keyof typeof zh.orvana.reason]);
    }
  });

  it("every placeholder of a Chinese text is one of its English text's", () => {
    const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();
    for (const key of keys(zh)) {
      const english = i18n.getResource("en", "translation", key) as string;
      expect(placeholders(i18n.getResource("zh", "translation", key) as string), key).toEqual(placeholders(english));
    }
  });
});
