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
import { LogoBlock } from "./components/LogoBlock";
import { registerErrorToasts } from "./toast/errorToasts";
import { ToastArea } from "./toast/ToastArea";

installOwnPropertyShim();
document.documentElement.setAttribute("data-platform", platformName());
applyTheme(readStoredTheme());
void syncThemeFromSettings();
void registerErrorToasts(i18n).catch((error) => console.warn("Failed to register error toasts:", error));

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <main className="flex min-h-screen items-center justify-center bg-frame p-2.5 text-text">
        <LogoBlock width={240} />
      </main>
      <ToastArea />
    </I18nextProvider>
  </StrictMode>,
);
