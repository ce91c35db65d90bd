import { useTranslation } from "react-i18next";
import type { VadBackend } from "../bindings";
import { Dropdown } from "../components/Dropdown";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { useSettings } from "../store/useSettings";
import { AcceleratorSelectors } from "./AcceleratorSelectors";
import { KeyboardImplementationSelector } from "./KeyboardImplementationSelector";
import { LatencyTable } from "./LatencyTable";
import { SettingToggle } from "./SettingToggle";
import { useOrvanaStatus } from "./useOrvanaStatus";

const backends: VadBackend[] = ["silero", "earshot"];

/** Latency figures with the performance log, and the experimental switches. */
export function DeveloperTab({ latencyPollMs }: { latencyPollMs?: number }) {
  const { t } = useTranslation();
  const { getSetting, updateSetting, isUpdatingKey } = useSettings();
  const { status } = useOrvanaStatus();
  const advanced = "settings.advanced";

  return (
    <div className="flex flex-col gap-6">
      <SectionCard title={t("orvana.groups.performance")} description={t("orvana.perf.description")}>
        <SettingToggle
          setting="perf_logging_enabled"
          fallback={false}
          label={t("orvana.system.perfLogging")}
          description={t("orvana.system.perfLoggingDescription", { path: status?.metrics_file ?? "" })}
          grouped
        />
        <LatencyTable pollMs={latencyPollMs} />
      </SectionCard>

      <SectionCard title={t(`${advanced}.groups.experimental`)}>
        <SettingToggle
          setting="experimental_enabled"
          fallback={false}
          label={t(`${advanced}.experimentalToggle.label`)}
          description={t(`${advanced}.experimentalToggle.description`)}
          grouped
        />
        {getSetting("experimental_enabled") && (
          <>
            <KeyboardImplementationSelector grouped />
            <AcceleratorSelectors grouped />
            <SettingToggle
              setting="lazy_stream_close"
              fallback={false}
              label={t(`${advanced}.lazyStreamClose.label`)}
              description={t(`${advanced}.lazyStreamClose.description`)}
              grouped
            />
            <SettingRow title={t(`${advanced}.vadBackend.title`)} description={t(`${advanced}.vadBackend.description`)} grouped>
              <Dropdown
                options={backends.map((value) => ({ value, label: t(`${advanced}.vadBackend.options.${value}`) }))}
                selectedValue={getSetting("vad_backend") ?? "silero"}
                disabled={isUpdatingKey("vad_backend")}
                onSelect={(value) => void updateSetting("vad_backend", value as VadBackend)}
              />
            </SettingRow>
          </>
        )}
      </SectionCard>
    </div>
  );
}
