// The Debug page alone, talking to the core the browser test started; the previews it asks
// for are recorded in window.previews.
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "@fontsource/urbanist/400.css";
import "@fontsource/urbanist/500.css";
import "@fontsource/urbanist/600.css";
import "@fontsource/space-mono/400.css";
import "../../src/styles/main.css";
import { DebugPage } from "../../src/debug/DebugPage";
import i18n from "../../src/i18n";

const previews: string[] = [];
Object.assign(window, { previews });

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={i18n}>
    <main className="min-h-screen bg-background p-6 text-text">
      <DebugPage onPreview={(preview) => previews.push(preview)} />
    </main>
  </I18nextProvider>,
);
