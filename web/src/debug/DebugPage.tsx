import { useTranslation } from "react-i18next";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { platformName } from "../foundation/platform";
import type { OnboardingPreview } from "../onboarding/onboardingFlow";
import { SettingToggle } from "../settings/SettingToggle";
import { ClamshellMicrophoneSelector } from "./ClamshellMicrophoneSelector";
import { KeyboardDiagnosticPanel } from "./KeyboardDiagnosticPanel";
import { LiveLogsPanel } from "./LiveLogsPanel";
import { LogLevelSelector } from "./LogLevelSelector";
import { DelaySlider, SettingSlider } from "./SettingSlider";
import { SoundThemeSelector } from "./SoundThemeSelector";

export interface DebugPageProps {
  /** Shows an onboarding screen in preview mode over the main window. */
  onPreview: (preview: OnboardingPreview) => void;
  /** How often the live log draws its collected lines. */
  logFlushMs?: number;
}

const PASTE_DELAY = { min: 10, max: 5000, step: 10 };

/** Tuning and diagnosis: logging, sounds, pasting, shortcut timing, the microphone and the live log. */
export function DebugPage({ onPreview, logFlushMs }: DebugPageProps) {
  const { t } = useTranslation();
  const key = "settings.debug";
  const row = (name: string) => ({ title: t(`${key}.${name}.title`), description: t(`${key}.${name}.description`) });

  return (
    <div data-debug-page className="mx-auto flex w-full max-w-[768px] flex-col">
      <SectionCard title={t(`${key}.title`)}>
        <LogLevelSelector />
        <SettingRow {...row("onboardingPreview")} grouped>
          <div className="flex shrink-0 gap-2">
            <Button variant="secondary" size="sm" onClick={() => onPreview("accessibility")}>
              {t(`${key}.onboardingPreview.permissionsButton`)}
            </Button>
            <Button variant="secondary" size="sm" onClick={() => onPreview("model")}>
              {t(`${key}.onboardingPreview.modelsButton`)}
            </Button>
          </div>
        </SettingRow>
        <SoundThemeSelector />
        <SettingSlider setting="word_correction_threshold" fallback={0.18} min={0} max={1} {...row("wordCorrectionThreshold")} />
        <DelaySlider setting="paste_delay_ms" fallback={60} {...PASTE_DELAY} {...row("pasteDelay")} />
        <SettingToggle
          setting="reliable_paste"
          fallback={false}
          label={t(`${key}.reliablePaste.title`)}
          description={t(`${key}.reliablePaste.description`)}
          grouped
        />
        <DelaySlider setting="hold_threshold_ms" fallback={300} min={100} max={1000} step={50} {...row("holdThreshold")} />
        <DelaySlider setting="extra_recording_buffer_ms" fallback={0} min={0} max={1500} step={50} {...row("recordingBuffer")} />
        <SettingToggle
          setting="always_on_microphone"
          fallback={false}
          label={t(`${key}.alwaysOnMicrophone.label`)}
          description={t(`${key}.alwaysOnMicrophone.description`)}
          grouped
        />
        <ClamshellMicrophoneSelector />
        {platformName() === "macos" && <KeyboardDiagnosticPanel />}
        <LiveLogsPanel flushMs={logFlushMs} />
      </SectionCard>
    </div>
  );
}
