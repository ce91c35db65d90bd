import { commands, type AppSettings } from "../bindings";

type Writer<K extends keyof AppSettings> = (value: AppSettings[K]) => Promise<unknown>;
export type SettingWriters = { [K in keyof AppSettings]?: Writer<K> };

/** A device name as the core expects it: the default device is "default". */
function deviceName(name: string | null | undefined): string {
  return name == null || name === "Default" ? "default" : name;
}

function orvanaFlag(name: keyof AppSettings): (value: boolean | undefined) => Promise<unknown> {
  return (value) => commands.setOrvanaFlag(name, value ?? false);
}

/** The command that writes each setting; the value types are checked against the settings record. */
export const settingWriters: SettingWriters = {
  audio_feedback: (v) => commands.changeAudioFeedbackSetting(v!),
  audio_feedback_volume: (v) => commands.changeAudioFeedbackVolumeSetting(v!),
  sound_theme: (v) => commands.changeSoundThemeSetting(v!),
  start_hidden: (v) => commands.changeStartHiddenSetting(v!),
  show_whats_new_on_update: (v) => commands.changeShowWhatsNewOnUpdateSetting(v!),
  whats_new_last_seen_version: (v) => commands.changeWhatsNewLastSeenVersionSetting(v!),
  shortcut_activation: (v) => commands.changeShortcutActivationSetting(v!),
  hold_threshold_ms: (v) => commands.changeHoldThresholdMsSetting(v!),
  translate_to_english: (v) => commands.changeTranslateToEnglishSetting(v!),
  selected_language: (v) => commands.changeSelectedLanguageSetting(v!),
  overlay_position: (v) => commands.changeOverlayPositionSetting(v!),
  debug_mode: (v) => commands.changeDebugModeSetting(v!),
  word_correction_threshold: (v) => commands.changeWordCorrectionThresholdSetting(v!),
  paste_delay_ms: (v) => commands.changePasteDelayMsSetting(v!),
  paste_delay_after_ms: (v) => commands.changePasteDelayAfterMsSetting(v!),
  reliable_paste: (v) => commands.changeReliablePasteSetting(v!),
  paste_method: (v) => commands.changePasteMethodSetting(v!),
  typing_tool: (v) => commands.changeTypingToolSetting(v!),
  external_script_path: (v) => commands.changeExternalScriptPathSetting(v),
  clipboard_handling: (v) => commands.changeClipboardHandlingSetting(v!),
  auto_submit: (v) => commands.changeAutoSubmitSetting(v!),
  auto_submit_key: (v) => commands.changeAutoSubmitKeySetting(v!),
  post_process_enabled: (v) => commands.changePostProcessEnabledSetting(v!),
  mute_while_recording: (v) => commands.changeMuteWhileRecordingSetting(v!),
  append_trailing_space: (v) => commands.changeAppendTrailingSpaceSetting(v!),
  app_language: (v) => commands.changeAppLanguageSetting(v!),
  theme: (v) => commands.changeThemeSetting(v!),
  experimental_enabled: (v) => commands.changeExperimentalEnabledSetting(v!),
  lazy_stream_close: (v) => commands.changeLazyStreamCloseSetting(v!),
  overlay_style: (v) => commands.changeOverlayStyleSetting(v!),
  vad_enabled: (v) => commands.changeVadEnabledSetting(v!),
  vad_backend: (v) => commands.changeVadBackendSetting(v!),
  filler_word_removal_enabled: (v) => commands.changeFillerWordRemovalEnabledSetting(v!),
  chinese_script: (v) => commands.changeChineseScriptSetting(v!),
  show_tray_icon: (v) => commands.changeShowTrayIconSetting(v!),
  zelcor_accelerator: (v) => commands.changeZelcorAcceleratorSetting(v!),
  ort_accelerator: (v) => commands.changeOrtAcceleratorSetting(v!),

  always_on_microphone: (v) => commands.updateMicrophoneMode(v!),
  autostart_enabled: (v) => commands.changeAutostartSetting(v!),
  update_checks_enabled: (v) => commands.changeUpdateChecksSetting(v!),
  selected_microphone: (v) => commands.setSelectedMicrophone(deviceName(v)),
  selected_channel: (v) => commands.setSelectedChannel(v ?? null),
  clamshell_microphone: (v) => commands.setClamshellMicrophone(deviceName(v)),
  selected_output_device: (v) => commands.setSelectedOutputDevice(deviceName(v)),
  recording_retention_period: (v) => commands.updateRecordingRetentionPeriod(v!),
  custom_words: (v) => commands.updateCustomWords(v!),
  history_limit: (v) => commands.updateHistoryLimit(v!),
  post_process_selected_prompt_id: (v) => commands.setPostProcessSelectedPrompt(v!),
  speech_provider: (v) => commands.setSpeechProvider(v!),
  cleanup_mode: (v) => commands.setCleanupMode(v!),
  cleanup_enabled: (v) => commands.setCleanupEnabled(v!),
  llm_provider_id: (v) => commands.setLlmProvider(v!),
  log_level: (v) => commands.setLogLevel(v!),
  zelcor_gpu_device: (v) => commands.changeZelcorGpuDevice(v),
  extra_recording_buffer_ms: (v) => commands.changeExtraRecordingBufferSetting(v!),

  auto_paste: orvanaFlag("auto_paste"),
  history_enabled: orvanaFlag("history_enabled"),
  keep_recordings: orvanaFlag("keep_recordings"),
  keep_failed_recordings: orvanaFlag("keep_failed_recordings"),
  perf_logging_enabled: orvanaFlag("perf_logging_enabled"),
  prewarm_connections: orvanaFlag("prewarm_connections"),
  speculative_cleanup: orvanaFlag("speculative_cleanup"),
  onboarding_completed: orvanaFlag("onboarding_completed"),
};

/** Keys written elsewhere (bindings by updateBinding, the model by the model store). */
export const keysWrittenElsewhere: ReadonlySet<string> = new Set(["bindings", "selected_model"]);
