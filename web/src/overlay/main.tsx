import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "../styles/overlay.css";
import i18n from "../foundation/sharedSetup";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>{null}</I18nextProvider>
  </StrictMode>,
);
