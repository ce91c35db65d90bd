import i18next, { type InitOptions } from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./locales/en.json";
import zh from "./locales/zh.json";

export const resources = {
  en: { translation: en },
  zh: { translation: zh },
} as const;

export type Language = keyof typeof resources;

// Texts are drawn by React, which escapes them, so values are inserted as they are; the
// catalogue is bundled, so views never wait for it.
export const options: InitOptions = {
  fallbackLng: "en",
  supportedLngs: Object.keys(resources),
  interpolation: { escapeValue: false },
  react: { useSuspense: false },
  initAsync: false,
  returnNull: false,
};

// One instance for both windows.
const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({ ...options, resources, lng: "en" });

export default i18n;
