// The Models page and the footer's model selector over the page's model store, with the store
// within the browser test's reach; the page's channel goes to the core the test started.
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
    <div className="flex min-h-screen flex-col bg-background text-text">
      <main className="flex-1 overflow-y-auto p-6">
        <ModelsPage />
      </main>
      <footer className="flex items-center border-t border-mid-gray/20 px-4 py-2" data-footer>
        <ModelSelector />
      </footer>
    </div>
  </I18nextProvider>,
);
document.body.dataset.ready = "true";
