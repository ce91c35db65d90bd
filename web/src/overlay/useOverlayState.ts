import { useEffect, useRef, useState } from "react";
import type { i18n as I18n } from "i18next";
import { commands, emit, events, listen, type StreamPhaseEvent, type StreamTextEvent, type UnlistenFn } from "../bindings";
import { syncLanguageFromSettings } from "../foundation/languages";
import { LEVEL_BAR_COUNT, SMOOTHED_LEVEL_COUNT, smoothLevels } from "./overlayMath";

export const LOADING_HINT_DELAY_MS = 2000;
export const ELAPSED_TICK_MS = 1000;
export const OVERLAY_READY_EVENT = "overlay-ready";

export interface OverlayNotice {
  kind: string;
  key: string;
  detail?: string | null;
}

export interface LiveText {
  committed: string;
  tentative: string;
}

export interface OverlayState {
  visible: boolean;
  overlayState: string;
  micReady: boolean;
  modelLoading: boolean;
  loadingHintDue: boolean;
  heldOpen: boolean;
  levels: number[];
  liveText: LiveText;
  phase: "listening" | "working";
  workKind: string;
  elapsedSeconds: number;
  cardKey: number;
  position: "top" | "bottom";
  notice: OverlayNotice | null;
}

const zeros = (n: number) => new Array<number>(n).fill(0);
const EMPTY_TEXT: LiveText = { committed: "", tentative: "" };

/** Everything the overlay draws, driven by the core's events; listeners stay for the page's life. */
export function useOverlayState(i18n: I18n): OverlayState {
  const [visible, setVisible] = useState(false);
  const [overlayState, setOverlayState] = useState("recording");
  const [micReady, setMicReady] = useState(false);
  const [modelLoading, setModelLoading] = useState(false);
  const [loadingHintDue, setLoadingHintDue] = useState(false);
  const [heldOpen, setHeldOpen] = useState(false);
  const [levels, setLevels] = useState<number[]>(() => zeros(LEVEL_BAR_COUNT));
  const [liveText, setLiveText] = useState<LiveText>(EMPTY_TEXT);
  const [phase, setPhase] = useState<"listening" | "working">("listening");
  const [workKind, setWorkKind] = useState("transcribing");
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [cardKey, setCardKey] = useState(0);
  const [position, setPosition] = useState<"top" | "bottom">("bottom");
  const [notice, setNotice] = useState<OverlayNotice | null>(null);
  const smoothed = useRef<number[]>(zeros(SMOOTHED_LEVEL_COUNT));
  const hintTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    let active = true;
    const stops: UnlistenFn[] = [];
    const subscriptions: Promise<unknown>[] = [];
    const keep = (subscription: Promise<UnlistenFn>) =>
      void subscriptions.push(
        subscription.then(
          (stop) => (active ? stops.push(stop) : stop()),
          (error: unknown) => console.warn("Failed to listen to overlay events:", error),
        ),
      );
    const stopHintTimer = () => clearTimeout(hintTimer.current);

    const show = async (state: string) => {
      if (state === "recording" || state === "streaming") {
        setMicReady(false);
        smoothed.current = zeros(SMOOTHED_LEVEL_COUNT);
        setLevels(zeros(LEVEL_BAR_COUNT));
        setLiveText(EMPTY_TEXT);
      }
      // A new stream's card exists before the reads below, so that its first text, which may come
      // before they answer, is drawn in it and not in the last stream's card.
      if (state === "streaming") {
        setPhase("listening");
        setWorkKind("transcribing");
        setElapsedSeconds(0);
        setHeldOpen(false);
        setCardKey((key) => key + 1);
      }
      await syncLanguageFromSettings(i18n);
      try {
        const reply = await commands.getAppSettings();
        if (reply.status === "ok") setPosition(reply.data.overlay_position === "top" ? "top" : "bottom");
      } catch {
        // The position stays as it was.
      }
      if (!active) return;
      setOverlayState(state);
      setVisible(true);
    };

    keep(listen<string>("show-overlay", ({ payload }) => void show(payload)));
    keep(listen<OverlayNotice>("orvana-notice", ({ payload }) => setNotice(payload)));
    keep(
      listen("hide-overlay", () => {
        setVisible(false);
        setMicReady(false);
        // A later notice state must not show this notice again.
        setNotice(null);
      }),
    );
    keep(
      listen("recording-ready", () => {
        setElapsedSeconds(0);
        setMicReady(true);
      }),
    );
    keep(
      listen<unknown>("mic-level", ({ payload }) => {
        smoothed.current = smoothLevels(smoothed.current, payload);
        setLevels(smoothed.current.slice(0, LEVEL_BAR_COUNT));
      }),
    );
    keep(events.streamTextEvent.listen(({ payload }: { payload: StreamTextEvent }) => setLiveText(payload)));
    keep(
      events.streamPhaseEvent.listen(({ payload }: { payload: StreamPhaseEvent }) => {
        setPhase(payload.phase === "working" ? "working" : "listening");
        if (payload.kind) setWorkKind(payload.kind);
      }),
    );
    keep(
      listen<{ event_type: string }>("model-state-changed", ({ payload }) => {
        if (payload.event_type === "loading_started") {
          stopHintTimer();
          setModelLoading(true);
          setLoadingHintDue(false);
          hintTimer.current = setTimeout(() => setLoadingHintDue(true), LOADING_HINT_DELAY_MS);
        } else if (payload.event_type === "loading_completed" || payload.event_type === "loading_failed") {
          stopHintTimer();
          setModelLoading(false);
          setLoadingHintDue(false);
        }
      }),
    );
    // The page may start after the overlay was shown: once it listens, the core tells it again
    // what is on screen.
    void Promise.all(subscriptions)
      .then(() => (active ? emit(OVERLAY_READY_EVENT) : undefined))
      .catch((error: unknown) => console.warn("Failed to report the overlay ready:", error));
    return () => {
      active = false;
      stopHintTimer();
      stops.forEach((stop) => stop());
    };
  }, [i18n]);

  useEffect(() => {
    if (loadingHintDue && overlayState === "streaming") setHeldOpen(true);
  }, [loadingHintDue, overlayState, cardKey]);

  useEffect(() => {
    if (overlayState !== "streaming" || !visible || !micReady) return;
    const tick = setInterval(() => setElapsedSeconds((s) => s + 1), ELAPSED_TICK_MS);
    return () => clearInterval(tick);
  }, [overlayState, visible, micReady]);

  return {
    visible,
    overlayState,
    micReady,
    modelLoading,
    loadingHintDue,
    heldOpen,
    levels,
    liveText,
    phase,
    workKind,
    elapsedSeconds,
    cardKey,
    position,
    notice,
  };
}
