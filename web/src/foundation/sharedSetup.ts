// Set-up the shared chunk runs once per page, before the page's own script.
import i18n from "../i18n";
import { applyDocumentLanguage, syncLanguageFromSettings } from "./languages";

i18n.on("languageChanged", applyDocumentLanguage);
void syncLanguageFromSettings(i18n);

export default i18n;
