import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "../styles/overlay.css";
import { listen } from "../bindings";
import i18n from "../foundation/sharedSetup";
import { applyTheme, readStoredTheme, syncThemeFromSettings, THEMES, type Theme } from "../foundation/theme";
import { RecordingOverlay } from "./RecordingOverlay";

applyTheme(readStoredTheme());
void syncThemeFromSettings();
void listen<Theme>("theme-changed", ({ payload }) => {
  if (THEMES.includes(payload)) applyTheme(payload);
}).catch((error: unknown) => console.warn("Failed to listen for theme changes:", error));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <RecordingOverlay />
    </I18nextProvider>
  </StrictMode>,
);
