import type { i18n as I18n } from "i18next";
import { commands } from "../bindings";
import { resources } from "../i18n";
import { systemLocale } from "./platform";

export interface LanguageInfo {
  code: string;
  name: string;
  nativeName: string;
  priority: number;
  rtl?: boolean;
}

const metadata: LanguageInfo[] = [
  { code: "en", name: "English", nativeName: "English", priority: 1 },
  { code: "zh", name: "Simplified Chinese", nativeName: "简体中文", priority: 2 },
  { code: "zh-TW", name: "Traditional Chinese", nativeName: "繁體中文", priority: 3 },
  { code: "es", name: "Spanish", nativeName: "Español", priority: 4 },
  { code: "fr", name: "French", nativeName: "Français", priority: 5 },
  { code: "de", name: "German", nativeName: "Deutsch", priority: 6 },
  { code: "ja", name: "Japanese", nativeName: "日本語", priority: 7 },
  { code: "ko", name: "Korean", nativeName: "한국어", priority: 8 },
  { code: "vi", name: "Vietnamese", nativeName: "Tiếng Việt", priority: 9 },
  { code: "pl", name: "Polish", nativeName: "Polski", priority: 10 },
  { code: "it", name: "Italian", nativeName: "Italiano", priority: 11 },
  { code: "ru", name: "Russian", nativeName: "Русский", priority: 12 },
  { code: "uk", name: "Ukrainian", nativeName: "Українська", priority: 13 },
  { code: "pt", name: "Portuguese", nativeName: "Português", priority: 14 },
  { code: "cs", name: "Czech", nativeName: "Čeština", priority: 15 },
  { code: "tr", name: "Turkish", nativeName: "Türkçe", priority: 16 },
  { code: "ar", name: "Arabic", nativeName: "العربية", priority: 17, rtl: true },
  { code: "he", name: "Hebrew", nativeName: "עברית", priority: 18, rtl: true },
  { code: "sv", name: "Swedish", nativeName: "Svenska", priority: 19 },
  { code: "bg", name: "Bulgarian", nativeName: "Български", priority: 20 },
  { code: "nl", name: "Dutch", nativeName: "Nederlands", priority: 21 },
  { code: "ne", name: "Nepali", nativeName: "नेपाली", priority: 22 },
  { code: "hi", name: "Hindi", nativeName: "हिन्दी", priority: 23 },
  { code: "da", name: "Danish", nativeName: "Dansk", priority: 24 },
  { code: "ca", name: "Catalan", nativeName: "Català", priority: 25 },
  { code: "id", name: "Indonesian", nativeName: "Bahasa Indonesia", priority: 26 },
];

/** The languages offered for `codes` (those with a text resource), by priority, unknown ones last by name. */
export function offeredLanguagesFor(codes: string[]): LanguageInfo[] {
  const known = codes.map(
    (code) =>
      metadata.find((row) => row.code === code) ?? { code, name: code, nativeName: code, priority: Number.POSITIVE_INFINITY },
  );
  return known.sort((a, b) => a.priority - b.priority || a.name.localeCompare(b.name));
}

export const offeredLanguages: LanguageInfo[] = offeredLanguagesFor(Object.keys(resources));

/** Maps a locale tag or stored language to an offered language code, or null. */
export function normalizeLocale(tag: string | null | undefined, offered: LanguageInfo[] = offeredLanguages): string | null {
  if (!tag) return null;
  const normalised = tag.toLowerCase().replaceAll("_", "-");
  const parts = normalised.split("-");
  const base = parts[0];
  const hant = parts.includes("hant");
  const hans = parts.includes("hans");
  const region = parts.some((p) => p === "tw" || p === "hk" || p === "mo");
  const find = (candidate: string) => offered.find((l) => l.code.toLowerCase() === candidate)?.code ?? null;

  const whole = find(normalised);
  if (whole) return whole;
  let candidate = base;
  if (base === "zh" && (hant || (region && !hans))) candidate = "zh-tw";
  else if (base === "yue") candidate = hans ? "zh" : "zh-tw";
  const found = find(candidate);
  if (found) return found;
  if (base === "zh" || base === "yue") return find("zh");
  return null;
}

/** "rtl" when the code's base language is written right to left. */
export function languageDirection(code: string): "rtl" | "ltr" {
  const base = code.split("-")[0].toLowerCase();
  return metadata.some((row) => row.code === base && row.rtl) ? "rtl" : "ltr";
}

export function applyDocumentLanguage(code: string): void {
  document.documentElement.setAttribute("dir", languageDirection(code));
  document.documentElement.setAttribute("lang", code);
}

/** Chooses the interface language from the stored setting, else from the system locale. */
export async function syncLanguageFromSettings(i18n: I18n): Promise<void> {
  try {
    const reply = await commands.getAppSettings();
    const stored = reply.status === "ok" ? reply.data.app_language : undefined;
    const code = stored ? normalizeLocale(stored) : normalizeLocale(await systemLocale());
    if (code && code !== i18n.language) await i18n.changeLanguage(code);
  } catch (error) {
    console.warn("Failed to sync language from settings:", error);
  }
}
