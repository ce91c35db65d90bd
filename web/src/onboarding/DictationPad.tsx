import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen } from "../bindings";
import { useCoreSubscription } from "../foundation/useCoreSubscription";
import { CheckIcon, SpinnerIcon } from "../models/icons";
import { CopyIcon, MicrophoneIcon } from "./icons";

export type PadState = "idle" | "listening" | "working";

/** The pad's times in milliseconds. */
export const PAD_TIMINGS = {
  /** Without a finished-dictation event, "working" falls back to "idle" after this long. */
  workingFallback: 15_000,
  /** While listening, the recording state is asked this often... */
  listeningPoll: 500,
  /** ...once listening has lasted this long. */
  listeningGrace: 1_500,
  /** How long "Copied" is shown. */
  copiedShown: 1_500,
} as const;

export interface DictationPadProps {
  placeholder: string;
  rows?: number;
  /** Called whenever a dictation finishes while the pad is shown (`usage-updated`). */
  onSuccess?: () => void;
}

/** An error notice of the core (a refused start, a failed dictation), as the overlay gets it. */
interface ErrorNotice {
  kind: string;
  key: string;
  detail?: string | null;
}

interface RecordingError {
  error_type: string;
  detail?: string | null;
}

const buttonLook: Record<PadState, string> = {
  idle: "bg-logo-primary text-white hover:bg-logo-primary/90",
  listening: "animate-pulse bg-red-500 text-white",
  working: "bg-mid-gray/60 text-white",
};

/**
 * A text box with a talk button that starts and stops a dictation. The core inserts the result
 * into the focused text area; the pad only follows the recording state. A start the core refuses
 * and a dictation that fails show their reason (the core's error notice, which names the fix)
 * until the next talk or the next finished dictation.
 */
export function DictationPad({ placeholder, rows = 3, onSuccess }: DictationPadProps) {
  const { t } = useTranslation();
  const [state, setState] = useState<PadState>("idle");
  const [text, setText] = useState("");
  const [copied, setCopied] = useState(false);
  /** Why the last dictation did not start or finish; shown in place of the state's text. */
  const [failure, setFailure] = useState<string | null>(null);
  const failures = useRef(0);
  const textArea = useRef<HTMLTextAreaElement>(null);
  const current = useRef<PadState>("idle");
  const toggling = useRef(false);
  const fallback = useRef<ReturnType<typeof setTimeout>>(undefined);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const success = useRef(onSuccess);
  success.current = onSuccess;

  const enter = useCallback((next: PadState) => {
    clearTimeout(fallback.current);
    if (next === "working") fallback.current = setTimeout(() => enter("idle"), PAD_TIMINGS.workingFallback);
    current.current = next;
    setState(next);
  }, []);

  useEffect(
    () => () => {
      clearTimeout(fallback.current);
      clearTimeout(copiedTimer.current);
    },
    [],
  );

  useCoreSubscription(useCallback(() => listen("orvana-session-finished", () => enter("idle")), [enter]));
  // A refused or failed dictation ends at once with its reason, never behind a spinner.
  const fail = useCallback(
    (reason: string) => {
      failures.current += 1;
      setFailure(reason);
      enter("idle");
    },
    [enter],
  );
  useCoreSubscription(
    useCallback(
      () =>
        listen<ErrorNotice>("orvana-notice", ({ payload }) => {
          if (payload.kind === "error") fail(t(payload.key));
        }),
      [fail, t],
    ),
  );
  useCoreSubscription(
    useCallback(
      () =>
        listen<RecordingError>("recording-error", ({ payload }) =>
          fail(t("errors.recordingFailed", { error: payload.detail || t("errors.unknown") })),
        ),
      [fail, t],
    ),
  );
  useCoreSubscription(
    useCallback(
      () =>
        listen("usage-updated", () => {
          setFailure(null);
          enter("idle");
          success.current?.();
        }),
      [enter],
    ),
  );

  // A recording stopped elsewhere (shortcut, overlay, core) moves a listening pad on to "working".
  useEffect(() => {
    if (state !== "listening") return;
    let elapsed = 0;
    let asking = false;
    const poll = setInterval(() => {
      elapsed += PAD_TIMINGS.listeningPoll;
      if (elapsed < PAD_TIMINGS.listeningGrace || asking) return;
      asking = true;
      commands.isRecording().then(
        (recording) => {
          asking = false;
          if (!recording && current.current === "listening") enter("working");
        },
        (error: unknown) => {
          asking = false;
          console.warn("Failed to read the recording state:", error);
        },
      );
    }, PAD_TIMINGS.listeningPoll);
    return () => clearInterval(poll);
  }, [state, enter]);

  const talk = async () => {
    textArea.current?.focus();
    if (current.current === "working" || toggling.current) return;
    toggling.current = true;
    setFailure(null);
    const failuresBefore = failures.current;
    try {
      const recording = await commands.isRecording();
      await commands.toggleDictation();
      // A refusal can arrive before the toggle's reply: the pad then stays idle with its reason.
      if (failures.current === failuresBefore) enter(recording ? "working" : "listening");
    } catch (error) {
      console.warn("Failed to toggle dictation:", error);
    } finally {
      toggling.current = false;
    }
  };

  const copy = async () => {
    if (text.trim() === "") return;
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.warn("Failed to copy the text:", error);
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), PAD_TIMINGS.copiedShown);
  };

  const stateText = t(`pad.${state}`);
  return (
    <div data-pad-state={state} className="flex items-start gap-3">
      <button
        type="button"
        title={stateText}
        aria-label={stateText}
        onMouseDown={(event) => event.preventDefault()}
        onClick={() => void talk()}
        className={`flex size-12 shrink-0 items-center justify-center rounded-full transition-colors ${buttonLook[state]}`}
      >
        {state === "idle" && <MicrophoneIcon className="size-5" />}
        {state === "listening" && <span className="size-4 rounded-[3px] bg-white" />}
        {state === "working" && <SpinnerIcon className="size-5" />}
      </button>
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <textarea
          ref={textArea}
          rows={rows}
          value={text}
          placeholder={placeholder}
          onChange={(event) => setText(event.target.value)}
          className="w-full resize-none rounded-xl border border-mid-gray/30 bg-surface-strong px-3 py-2 text-sm text-text outline-none placeholder:text-text/40 focus:border-logo-primary"
        />
        <div className="flex min-h-7 items-center justify-between gap-2 text-xs text-text/60">
          {failure === null ? (
            <span>{stateText}</span>
          ) : (
            <span role="alert" data-pad-failure className="text-red-600">
              {failure}
            </span>
          )}
          {text.trim() !== "" && (
            <button
              type="button"
              onClick={() => void copy()}
              className="inline-flex h-7 items-center gap-1 rounded-full px-2.5 font-medium text-text/70 hover:bg-mid-gray/15 hover:text-text"
            >
              {copied ? <CheckIcon className="size-3.5" /> : <CopyIcon className="size-3.5" />}
              {t(copied ? "pad.copied" : "pad.copy")}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
