import { useTranslation } from "react-i18next";
import type { LegalDocument } from "../bindings";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { REPLAY_ONBOARDING_EVENT } from "../onboarding/onboardingFlow";
import { UpdateChecksToggle } from "../updates/UpdateChecksToggle";
import { VersionRow } from "../updates/VersionRow";
import { AppDataFolderRow, LogFolderRow } from "./FolderRows";
import { openLegalDocument } from "./openLegalDocument";

const documents: { doc: LegalDocument; title: string; description: string }[] = [
  { doc: "privacy", title: "orvana.about.privacyTitle", description: "orvana.about.privacyDescription" },
  { doc: "terms", title: "orvana.about.termsTitle", description: "orvana.about.termsDescription" },
  { doc: "third_party_notices", title: "orvana.about.noticesTitle", description: "orvana.about.basedOnDetails" },
];

/** The version and its updates, the getting-started replay, the legal documents and the folders. */
export function AboutTab() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col gap-6">
      <SectionCard title={t("settings.about.title")}>
        <VersionRow grouped />
        <UpdateChecksToggle grouped />
        <SettingRow title={t("wizard.replay.title")} description={t("wizard.replay.description")} grouped>
          <Button size="sm" variant="secondary" onClick={() => window.dispatchEvent(new Event(REPLAY_ONBOARDING_EVENT))}>
            {t("wizard.replay.button")}
          </Button>
        </SettingRow>
      </SectionCard>

      <SectionCard title={t("orvana.about.documentsTitle")}>
        {documents.map(({ doc, title, description }) => (
          <SettingRow key={doc} title={t(title)} description={t(description)} grouped>
            <Button size="sm" variant="secondary" onClick={() => void openLegalDocument(t, doc)}>
              {t("orvana.about.open")}
            </Button>
          </SettingRow>
        ))}
      </SectionCard>

      <SectionCard title={t("orvana.about.filesTitle")}>
        <AppDataFolderRow />
        <LogFolderRow />
      </SectionCard>
    </div>
  );
}
