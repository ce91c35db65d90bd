import { commands } from "../bindings";

export const THEMES = ["system", "light", "dark"] as const;
export type Theme = (typeof THEMES)[number];

export const THEME_STORAGE_KEY = "kestrin.theme";

function isTheme(value: unknown): value is Theme {
  return THEMES.includes(value as Theme);
}

/** Marks the theme on the document (no mark for "system") and remembers it for both windows. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
  try {
    localStorage.setItem(THEME_STORAGE_KEY, theme);
  } catch {
    // A page without storage still shows the theme.
  }
}

export function readStoredTheme(): Theme {
  try {
    const stored = localStorage.getItem(THEME_STORAGE_KEY);
    return isTheme(stored) ? stored : "light";
  } catch {
    return "light";
  }
}

export async function syncThemeFromSettings(): Promise<void> {
  try {
    const reply = await commands.getAppSettings();
    if (reply.status === "ok") applyTheme(isTheme(reply.data.theme) ? reply.data.theme : "system");
  } catch (error) {
    console.warn("Failed to sync theme from settings:", error);
  }
}
