import { useTranslation } from "react-i18next";
import { commands } from "../bindings";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { askConfirmation } from "../foundation/platform";
import { settle } from "../store/outcome";
import { settingsStore, useSettings } from "../store/useSettings";
import { DataFlowList } from "./DataFlowList";
import { HistoryLimitField } from "./HistoryLimitField";
import { openLegalDocument } from "./openLegalDocument";
import { RecordingRetentionPeriodSelector } from "./RecordingRetentionPeriodSelector";
import { SettingToggle } from "./SettingToggle";
import { useOrvanaStatus } from "./useOrvanaStatus";

/** Where data goes, what the computer keeps, and the privacy notice with its consent. */
export function PrivacyTab() {
  const { t } = useTranslation();
  const { getSetting } = useSettings();
  const { status } = useOrvanaStatus();
  if (!status) return null;
  const history = getSetting("history_enabled") ?? false;

  const withdraw = async () => {
    const yes = await askConfirmation(t("orvana.privacy.withdrawConfirm"), { title: t("orvana.privacy.withdraw"), kind: "warning" }).catch(
      () => false,
    );
    if (!yes) return;
    const outcome = await settle(() => commands.withdrawPrivacyConsent());
    if (!outcome.ok) console.error("Failed to withdraw consent:", outcome.error);
    await settingsStore.getState().refreshSettings();
  };

  return (
    <SectionCard title={t("orvana.groups.privacy")} description={t("orvana.privacy.settingsIntro")}>
      <DataFlowList status={status} cleanupEnabled={getSetting("cleanup_enabled") ?? true} />
      <SettingToggle setting="history_enabled" fallback={false} label={t("orvana.system.history")} description={t("orvana.system.historyDescription")} grouped />
      {history && (
        <>
          <SettingToggle
            setting="keep_recordings"
            fallback={false}
            label={t("orvana.system.keepRecordings")}
            description={t("orvana.system.keepRecordingsDescription")}
            grouped
          />
          <RecordingRetentionPeriodSelector grouped />
          {getSetting("recording_retention_period") === "preserve_limit" && <HistoryLimitField grouped />}
        </>
      )}
      <SettingToggle
        setting="keep_failed_recordings"
        fallback
        label={t("orvana.privacy.keepFailed")}
        description={t("orvana.privacy.keepFailedDescription")}
        grouped
      />
      <SettingRow title={t("orvana.privacy.noticeTitle")} description={t("orvana.privacy.noticeDescription")} grouped>
        <div className="flex gap-2">
          <Button size="sm" variant="secondary" onClick={() => void openLegalDocument(t, "privacy")}>
            {t("orvana.about.open")}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => void withdraw()}>
            {t("orvana.privacy.withdraw")}
          </Button>
        </div>
      </SettingRow>
    </SectionCard>
  );
}
