import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "../../src/styles/main.css";
import i18n from "../../src/i18n";
import { SettingRow } from "../../src/components/SettingRow";

// Rows at the window's edges, for the tooltip placement tests.
const spots = {
  top: { top: 4, left: 300 },
  right: { top: 300, right: 4 },
  middle: { top: 300, left: 300 },
};

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={i18n}>
    {Object.entries(spots).map(([name, position]) => (
      <div key={name} data-spot={name} style={{ position: "fixed", ...position }}>
        <SettingRow title={name} description={`The ${name} row.`} grouped />
      </div>
    ))}
  </I18nextProvider>,
);
