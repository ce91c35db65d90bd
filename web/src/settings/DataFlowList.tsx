import type { TFunction } from "i18next";
import { useTranslation } from "react-i18next";
import type { OrvanaStatus } from "../bindings";

/** Where audio and text go with the current choices, as three lines. */
export function dataFlowLines(status: OrvanaStatus, cleanupEnabled: boolean, t: TFunction): string[] {
  const flow = "orvana.privacy.flow";
  const speech = {
    local: "speechLocal",
    quorvel_cloud: "speechHosted",
    groq_whisper: "speechGroq",
    soniox: status.groq_fallback_available ? "speechSonioxWithFallback" : "speechSoniox",
  }[status.speech_provider];
  const preset = status.llm_presets.find((p) => p.id === status.llm_provider_id);
  let cleanup: string;
  if (!cleanupEnabled) cleanup = t(`${flow}.cleanupOff`);
  else if (status.speech_provider === "quorvel_cloud") cleanup = t(`${flow}.cleanupHosted`);
  else if (preset?.id === "custom") cleanup = t(`${flow}.cleanupCustom`);
  else cleanup = t(`${flow}.cleanupProvider`, { provider: preset?.label ?? "" });
  return [t(`${flow}.${speech}`), cleanup, t(`${flow}.noTelemetry`)];
}

export function DataFlowList({ status, cleanupEnabled }: { status: OrvanaStatus; cleanupEnabled: boolean }) {
  const { t } = useTranslation();
  return (
    <ul className="flex list-disc flex-col gap-1 py-3 pr-4 pl-9 text-sm">
      {dataFlowLines(status, cleanupEnabled, t).map((line) => (
        <li key={line}>{line}</li>
      ))}
    </ul>
  );
}
