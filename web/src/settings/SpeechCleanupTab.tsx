import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, type CleanupMode, type OrvanaStatus, type SpeechProviderId } from "../bindings";
import { Button } from "../components/Button";
import { Dropdown } from "../components/Dropdown";
import { SectionCard, TextInput } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { settle } from "../store/outcome";
import { settingsStore, useSettings } from "../store/useSettings";
import { toast } from "../toast/toast";
import { ChineseScriptSelector } from "./ChineseScriptSelector";
import { errorText } from "./errorText";
import { CleanupTryIt } from "./CleanupTryIt";
import { ModelUnloadSelector } from "./ModelUnloadSelector";
import { ProviderKeyField } from "./ProviderKeyField";
import { SettingToggle } from "./SettingToggle";
import { useOrvanaStatus } from "./useOrvanaStatus";

const providers: { value: SpeechProviderId; label: string; note: string }[] = [
  { value: "quorvel_cloud", label: "quorvelCloud", note: "hostedNote" },
  { value: "soniox", label: "soniox", note: "cloudNote" },
  { value: "groq_whisper", label: "groqWhisper", note: "groqNote" },
  { value: "local", label: "local", note: "localNote" },
];

const CLEANUP_MODES: CleanupMode[] = ["raw", "clear", "structured"];

export interface SpeechCleanupTabProps {
  onOpenAccount: () => void;
  onOpenModels: () => void;
}

/** The preset of the clean-up provider the status names, if the status lists it. */
function selectedPreset(status: OrvanaStatus) {
  return status.llm_presets.find((preset) => preset.id === status.llm_provider_id);
}

/** How speech becomes text, the providers' keys, and the clean-up of the recognised text. */
export function SpeechCleanupTab({ onOpenAccount, onOpenModels }: SpeechCleanupTabProps) {
  const { settings } = useSettings();
  const { status, refresh } = useOrvanaStatus();
  if (!settings || !status) return null;
  return (
    <div className="flex flex-col gap-6">
      {status.keychain_unavailable !== null && <KeyringNotice reason={status.keychain_unavailable} />}
      <SpeechGroup status={status} refresh={refresh} onOpenAccount={onOpenAccount} onOpenModels={onOpenModels} />
      <CleanupGroup status={status} refresh={refresh} />
    </div>
  );
}

/** No credential store answers: keys can be neither saved nor read until one does. */
function KeyringNotice({ reason }: { reason: string }) {
  const { t } = useTranslation();
  return (
    <div role="alert" className="rounded-[20px] border border-warning/30 bg-warning/10 px-4 py-3 text-sm">
      <p className="font-medium text-warning">{t("orvana.apiKey.keyringUnavailable")}</p>
      <p className="mt-1 text-text/70">{t("orvana.apiKey.keyringUnavailableHint", { reason })}</p>
    </div>
  );
}

interface GroupProps {
  status: OrvanaStatus;
  refresh: () => Promise<void>;
}

function SpeechGroup({ status, refresh, onOpenAccount, onOpenModels }: GroupProps & SpeechCleanupTabProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting } = useSettings();
  const [testing, setTesting] = useState(false);
  const provider = getSetting("speech_provider") ?? "quorvel_cloud";
  const note = providers.find((p) => p.value === provider)?.note;
  const keyed = provider === "soniox" || provider === "groq_whisper";

  const test = async () => {
    setTesting(true);
    const outcome = await settle(() => commands.testSpeechProvider());
    setTesting(false);
    if (outcome.ok && outcome.value.ok) toast.success(t("orvana.speech.testOk", { ms: outcome.value.latency_ms }));
    else toast.error(t("orvana.speech.testFailed"), { description: outcome.ok ? outcome.value.detail : errorText(outcome.error) });
  };

  return (
    <SectionCard title={t("orvana.groups.speech")} description={note && t(`orvana.speech.${note}`)}>
      <SettingRow title={t("orvana.speech.provider")} description={t("orvana.speech.providerDescription")} grouped>
        <Dropdown
          options={providers.map((p) => ({ value: p.value, label: t(`orvana.speech.${p.label}`) }))}
          selectedValue={provider}
          onSelect={(value) => void updateSetting("speech_provider", value as SpeechProviderId)}
        />
      </SettingRow>
      {provider === "quorvel_cloud" && (
        <SettingRow
          title={t("orvana.speech.account")}
          description={t(status.signed_in ? "orvana.speech.accountSignedIn" : "orvana.speech.accountSignedOut")}
          grouped
        >
          <Button size="sm" variant="secondary" onClick={onOpenAccount}>
            {t(status.signed_in ? "orvana.speech.viewPlan" : "orvana.speech.signIn")}
          </Button>
        </SettingRow>
      )}
      {keyed && (
        <SettingRow
          title={t(provider === "soniox" ? "orvana.speech.apiKey" : "orvana.speech.groqApiKey")}
          description={t("orvana.apiKey.description")}
          grouped
        >
          <div className="flex items-center gap-2">
            <ProviderKeyField
              key={provider}
              providerId={provider === "soniox" ? "soniox" : "groq"}
              keyStored={status.speech_key_set}
              onSaved={() => void refresh()}
            />
            <Button size="sm" variant="secondary" disabled={testing || !status.speech_key_set} onClick={() => void test()}>
              {t("orvana.speech.test")}
            </Button>
          </div>
        </SettingRow>
      )}
      {provider === "local" && (
        <>
          <SettingRow title={t("orvana.speech.localModels")} description={t("orvana.speech.localModelsDescription")} grouped>
            <Button size="sm" variant="secondary" onClick={onOpenModels}>
              {t("orvana.speech.manageModels")}
            </Button>
          </SettingRow>
          <SettingToggle
            setting="vad_enabled"
            fallback
            label={t("settings.advanced.voiceActivityDetection.title")}
            description={t("settings.advanced.voiceActivityDetection.description")}
            grouped
          />
          <ModelUnloadSelector grouped />
        </>
      )}
      <ChineseScriptSelector grouped />
    </SectionCard>
  );
}

function CleanupGroup({ status, refresh }: GroupProps) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const cloud = (getSetting("speech_provider") ?? "quorvel_cloud") === "quorvel_cloud";
  const enabled = getSetting("cleanup_enabled") ?? true;
  const mode = getSetting("cleanup_mode") ?? "clear";
  const preset = selectedPreset(status);
  const custom = preset?.id === "custom";

  const chooseProvider = async (id: string) => {
    await updateSetting("llm_provider_id", id);
    await settingsStore.getState().refreshSettings();
    await refresh();
  };

  return (
    <SectionCard title={t("orvana.groups.cleanup")} description={t(cloud ? "orvana.cleanup.hostedNote" : "orvana.cleanup.cloudNote")}>
      <SettingToggle
        setting="cleanup_enabled"
        fallback
        label={t("orvana.cleanup.enabled")}
        description={t("orvana.cleanup.enabledDescription")}
        grouped
      />
      <SettingRow title={t("orvana.cleanup.mode")} description={t(`orvana.cleanup.modes.${mode}.description`)} disabled={!enabled} grouped>
        <Dropdown
          options={CLEANUP_MODES.map((value) => ({ value, label: t(`orvana.cleanup.modes.${value}.label`) }))}
          selectedValue={mode}
          disabled={!enabled}
          onSelect={(value) => void updateSetting("cleanup_mode", value as CleanupMode)}
        />
      </SettingRow>
      {!cloud && (
        <>
          <SettingRow title={t("orvana.cleanup.provider")} description={t("orvana.cleanup.providerDescription")} disabled={!enabled} grouped>
            <Dropdown
              options={status.llm_presets.map((p) => ({ value: p.id, label: p.label }))}
              selectedValue={getSetting("llm_provider_id") ?? status.llm_provider_id}
              disabled={!enabled || isUpdatingKey("llm_provider_id")}
              onSelect={(id) => void chooseProvider(id)}
            />
          </SettingRow>
          {preset && !custom && (
            <SettingRow title={t("orvana.cleanup.apiKey")} description={t("orvana.apiKey.description")} disabled={!enabled} grouped>
              <ProviderKeyField key={preset.id} providerId={preset.id} keyStored={status.llm_key_set} onSaved={() => void refresh()} />
            </SettingRow>
          )}
          {preset?.base_url_editable && <BaseUrlRow initial={getSetting("llm_custom_base_url") ?? preset.base_url} />}
          <ModelRow status={status} refresh={refresh} disabled={!enabled} placeholder={preset?.default_model || t("orvana.cleanup.modelPlaceholder")} />
          {enabled && !status.llm_key_set && !custom && (
            <p className="px-4 py-3 text-xs text-warning">{t("orvana.cleanup.noProviderHint")}</p>
          )}
          <CleanupTryIt mode={mode} disabled={!enabled || (!status.llm_key_set && !custom)} />
        </>
      )}
    </SectionCard>
  );
}

function BaseUrlRow({ initial }: { initial: string }) {
  const { t } = useTranslation();
  const [url, setUrl] = useState(initial);
  useEffect(() => setUrl(initial), [initial]);
  const send = async () => {
    const outcome = await settle(() => commands.setLlmCustomBaseUrl(url));
    if (!outcome.ok) console.error("Failed to set the clean-up base URL:", outcome.error);
    await settingsStore.getState().refreshSettings();
  };
  return (
    <SettingRow title={t("orvana.cleanup.baseUrl")} description={t("orvana.cleanup.baseUrlDescription")} grouped>
      <div className="w-64 shrink-0">
        <TextInput variant="compact" spellCheck={false} value={url} onChange={(event) => setUrl(event.target.value)} onBlur={() => void send()} />
      </div>
    </SettingRow>
  );
}

function ModelRow({ status, refresh, disabled, placeholder }: GroupProps & { disabled: boolean; placeholder: string }) {
  const { t } = useTranslation();
  const [model, setModel] = useState(status.llm_model);
  useEffect(() => setModel(status.llm_model), [status]);
  const send = async () => {
    const outcome = await settle(() => commands.setLlmModel(status.llm_provider_id, model));
    if (!outcome.ok) console.error("Failed to set the clean-up model:", outcome.error);
    await refresh();
  };
  return (
    <SettingRow title={t("orvana.cleanup.model")} description={t("orvana.cleanup.modelDescription")} disabled={disabled} grouped>
      <div className="w-64 shrink-0">
        <TextInput
          variant="compact"
          spellCheck={false}
          placeholder={placeholder}
          value={model}
          onChange={(event) => setModel(event.target.value)}
          onBlur={() => void send()}
        />
      </div>
    </SettingRow>
  );
}
