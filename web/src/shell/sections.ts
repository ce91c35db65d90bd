import type { AppSettings } from "../bindings";

export type SectionKey = "home" | "history" | "dictionary" | "settings" | "debug" | "models" | "account";

export interface Section {
  key: SectionKey;
  labelKey: string;
  /** Whether the navigation bar offers the section for these settings. */
  inNav: (settings: AppSettings | null) => boolean;
}

const always = () => true;
const never = () => false;

/** The main window's sections in navigation order. */
export const SECTIONS: readonly Section[] = [
  { key: "home", labelKey: "sidebar.home", inNav: always },
  { key: "history", labelKey: "sidebar.history", inNav: always },
  { key: "dictionary", labelKey: "sidebar.dictionary", inNav: always },
  { key: "settings", labelKey: "sidebar.settings", inNav: always },
  { key: "debug", labelKey: "sidebar.debug", inNav: (settings) => settings?.debug_mode === true },
  { key: "models", labelKey: "sidebar.models", inNav: never },
  { key: "account", labelKey: "sidebar.account", inNav: never },
];

export function isSectionKey(value: string): value is SectionKey {
  return SECTIONS.some((section) => section.key === value);
}

/** The sections the navigation bar shows, in table order. */
export function navSections(settings: AppSettings | null): Section[] {
  return SECTIONS.filter((section) => section.inNav(settings));
}

/** A `navigate` payload, "section" or "section:tab"; null when it names no section. */
export function parseRoute(payload: unknown): { section: SectionKey; tab: string | null } | null {
  if (typeof payload !== "string") return null;
  const [section, tab] = payload.split(":");
  if (!isSectionKey(section)) return null;
  return { section, tab: tab ? tab : null };
}
