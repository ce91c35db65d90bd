import type { TFunction } from "i18next";
import type { ModelInfo } from "../bindings";

export interface LanguageOption {
  value: string;
  label: string;
}

/** The languages a model may list; the first row is automatic detection. */
export const LANGUAGE_OPTIONS: LanguageOption[] = (
  [
    ["auto", "Auto Detect"], ["en", "English"], ["zh", "Chinese (Mandarin)"], ["yue", "Cantonese"], ["de", "German"],
    ["es", "Spanish"], ["ru", "Russian"], ["ko", "Korean"], ["fr", "French"], ["ja", "Japanese"], ["pt", "Portuguese"],
    ["tr", "Turkish"], ["pl", "Polish"], ["ca", "Catalan"], ["nl", "Dutch"], ["ar", "Arabic"], ["sv", "Swedish"],
    ["it", "Italian"], ["id", "Indonesian"], ["hi", "Hindi"], ["fi", "Finnish"], ["vi", "Vietnamese"], ["he", "Hebrew"],
    ["uk", "Ukrainian"], ["el", "Greek"], ["ms", "Malay"], ["cs", "Czech"], ["ro", "Romanian"], ["da", "Danish"],
    ["hu", "Hungarian"], ["ta", "Tamil"], ["no", "Norwegian"], ["th", "Thai"], ["ur", "Urdu"], ["hr", "Croatian"],
    ["bg", "Bulgarian"], ["lt", "Lithuanian"], ["la", "Latin"], ["mi", "Maori"], ["ml", "Malayalam"], ["cy", "Welsh"],
    ["sk", "Slovak"], ["te", "Telugu"], ["fa", "Persian"], ["lv", "Latvian"], ["bn", "Bengali"], ["sr", "Serbian"],
    ["az", "Azerbaijani"], ["sl", "Slovenian"], ["kn", "Kannada"], ["et", "Estonian"], ["mk", "Macedonian"],
    ["br", "Breton"], ["eu", "Basque"], ["is", "Icelandic"], ["ga", "Irish"], ["hy", "Armenian"], ["ne", "Nepali"],
    ["mn", "Mongolian"], ["bs", "Bosnian"], ["kk", "Kazakh"], ["sq", "Albanian"], ["sw", "Swahili"], ["gl", "Galician"],
    ["mr", "Marathi"], ["pa", "Punjabi"], ["si", "Sinhala"], ["km", "Khmer"], ["sn", "Shona"], ["yo", "Yoruba"],
    ["so", "Somali"], ["af", "Afrikaans"], ["oc", "Occitan"], ["ka", "Georgian"], ["be", "Belarusian"], ["tg", "Tajik"],
    ["sd", "Sindhi"], ["gu", "Gujarati"], ["am", "Amharic"], ["yi", "Yiddish"], ["lo", "Lao"], ["uz", "Uzbek"],
    ["fo", "Faroese"], ["ht", "Haitian Creole"], ["ps", "Pashto"], ["tk", "Turkmen"], ["nn", "Nynorsk"], ["mt", "Maltese"],
    ["sa", "Sanskrit"], ["lb", "Luxembourgish"], ["my", "Myanmar"], ["bo", "Tibetan"], ["tl", "Filipino (Tagalog)"],
    ["mg", "Malagasy"], ["as", "Assamese"], ["tt", "Tatar"], ["haw", "Hawaiian"], ["ln", "Lingala"], ["ha", "Hausa"],
    ["ba", "Bashkir"], ["jw", "Javanese"], ["su", "Sundanese"],
  ] as const
).map(([value, label]) => ({ value, label }));

/** The code before its first "-", with the aliases nb → no and fil → tl. */
export function languageBase(code: string): string {
  const base = code.split("-")[0];
  if (base === "nb") return "no";
  if (base === "fil") return "tl";
  return base;
}

export function supportsLanguage(model: ModelInfo, code: string): boolean {
  const wanted = languageBase(code);
  return model.supported_languages.some((listed) => languageBase(listed) === wanted);
}

/** The bases of `codes`, first occurrences only, in order. */
export function uniqueLanguageBases(codes: string[]): string[] {
  return [...new Set(codes.map(languageBase))];
}

/** The table's label of the code, else of its base; undefined when the table has neither. */
export function languageLabel(code: string): string | undefined {
  const find = (value: string) => LANGUAGE_OPTIONS.find((option) => option.value === value)?.label;
  return find(code) ?? find(languageBase(code));
}

/** "English only" for one base language, else "N languages". */
export function languageSummary(codes: string[], t: TFunction): string {
  const bases = uniqueLanguageBases(codes);
  if (bases.length === 1) {
    return t("modelSelector.capabilities.languageOnly", { language: languageLabel(bases[0]) ?? bases[0] });
  }
  return t("modelSelector.capabilities.languageCount", { total: bases.length });
}
