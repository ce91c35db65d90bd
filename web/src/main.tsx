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
import i18n from "./i18n";
import { LogoBlock } from "./components/LogoBlock";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <main className="flex min-h-screen items-center justify-center bg-frame p-2.5 text-text">
        <LogoBlock width={240} />
      </main>
    </I18nextProvider>
  </StrictMode>,
);
