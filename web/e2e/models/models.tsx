// The Models page and the footer's model selector, framed as in the main window, over the page's
// model store, with the store within the browser test's reach; the page's channel goes to the core
// the test started.
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "../../src/styles/main.css";
import i18n from "../../src/i18n";
import { commands } from "../../src/bindings";
import { ModelSelector } from "../../src/models/ModelSelector";
import { ModelsPage } from "../../src/models/ModelsPage";
import { modelStore } from "../../src/models/useModels";

Object.assign(window, { modelStore, commands });
await modelStore.getState().initialize();

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={i18n}>
    <div className="flex h-screen flex-col gap-2.5 bg-frame p-2.5 pb-1.5">
      <main className="min-h-0 flex-1 overflow-y-auto rounded-[28px] bg-background p-6 text-text">
        <ModelsPage />
      </main>
      <footer className="flex h-6 shrink-0 items-center px-3 text-xs text-white/45">
        <ModelSelector />
      </footer>
    </div>
  </I18nextProvider>,
);
document.body.dataset.ready = "true";
