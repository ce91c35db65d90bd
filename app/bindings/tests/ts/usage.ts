// Calls as the pages write them; this file must type-check against the module.
import { commands, events, listen, type AppSettings, type Result, type HistoryUpdatePayload } from "./bindings";

export async function usage(): Promise<void> {
  const settings: Result<AppSettings, string> = await commands.getAppSettings();
  if (settings.status === "ok") {
    const volume: number | undefined = settings.data.audio_feedback_volume;
    void volume;
  }
  const recording: boolean = await commands.isRecording();
  void recording;
  const nothing: void = await commands.toggleDictation();
  void nothing;
  await commands.getHistoryEntries();
  await commands.getHistoryEntries(null, 20);
  await commands.changePostProcessBaseUrlSetting("custom", "");
  await commands.setSelectedChannel(null);
  await commands.changeShortcutActivationSetting("hold_or_toggle");
  const unlisten = await events.historyUpdatePayload.listen((event) => {
    const payload: HistoryUpdatePayload = event.payload;
    if (payload.action === "deleted") {
      const id: number = payload.id;
      void id;
    }
  });
  unlisten();
  await events.streamPhaseEvent.once((event) => void event.payload.kind);
  await listen<string>("theme-changed", (event) => void event.payload.toUpperCase());
}
