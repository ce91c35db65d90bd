import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "@fontsource/urbanist/400.css";
import "@fontsource/urbanist/500.css";
import "@fontsource/urbanist/600.css";
import "@fontsource/urbanist/700.css";
import "@fontsource/space-mono/400.css";
import "@fontsource/space-mono/700.css";
import "./styles/main.css";
import i18n from "./foundation/sharedSetup";
import { installOwnPropertyShim } from "./foundation/ownPropertyShim";
import { platformName } from "./foundation/platform";
import { applyTheme, readStoredTheme, syncThemeFromSettings } from "./foundation/theme";
import { MainWindow } from "./shell/MainWindow";

installOwnPropertyShim();
document.documentElement.setAttribute("data-platform", platformName());
applyTheme(readStoredTheme());
void syncThemeFromSettings();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <MainWindow />
    </I18nextProvider>
  </StrictMode>,
);
