import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { OutlineIcon } from "../components/OutlineIcon";
import { usePlaybackCoordinator } from "./playbackCoordinator";

/** Seconds as m:ss; "0:00" for a value that is not finite. */
export function formatPlaybackTime(seconds: number): string {
  if (!Number.isFinite(seconds)) return "0:00";
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds - minutes * 60);
  return `${minutes}:${String(rest).padStart(2, "0")}`;
}

/** The filled share of the track in percent. */
export function playbackProgress(position: number, duration: number): number {
  if (!(duration > 0)) return 0;
  if (duration - position < 0.1) return 100;
  return Math.min(100, Math.max(0, (position / duration) * 100));
}

export interface AudioPlayerProps {
  src?: string | null;
  /** Gives the source on the first press when there is none yet. */
  onLoadRequest?: () => Promise<string | null>;
  autoPlay?: boolean;
}

/** A compact player: play/pause, position, seek slider and duration. */
export function AudioPlayer({ src: givenSrc = null, onLoadRequest, autoPlay = false }: AudioPlayerProps) {
  const { t } = useTranslation();
  const coordinator = usePlaybackCoordinator();
  const audio = useRef<HTMLAudioElement>(null);
  const [src, setSrc] = useState<string | null>(givenSrc);
  const [loadingSrc, setLoadingSrc] = useState(false);
  const [playing, setPlaying] = useState(false);
  const [duration, setDuration] = useState(0);
  const [position, setPosition] = useState(0);
  const [dragging, setDragging] = useState(false);
  const seekTarget = useRef(0);
  // A source loaded by a press starts playing once the element has it.
  const playWhenLoaded = useRef(false);

  useEffect(() => setSrc(givenSrc), [givenSrc]);

  useEffect(() => {
    const element = audio.current;
    if (!element || !src || !playWhenLoaded.current) return;
    playWhenLoaded.current = false;
    element.play().catch((error) => console.error("Auto-play failed:", error));
  }, [src]);

  // While playing the shown position follows the element, except during a drag.
  useEffect(() => {
    if (!playing || dragging) return;
    let frame = 0;
    const follow = () => {
      if (audio.current) setPosition(audio.current.currentTime);
      frame = requestAnimationFrame(follow);
    };
    frame = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(frame);
  }, [playing, dragging]);

  // A drag ends at the next release anywhere in the document; only then does the audio move.
  useEffect(() => {
    if (!dragging) return;
    const end = () => {
      setDragging(false);
      if (audio.current) audio.current.currentTime = seekTarget.current;
      setPosition(seekTarget.current);
    };
    document.addEventListener("mouseup", end, { once: true });
    document.addEventListener("touchend", end, { once: true });
    return () => {
      document.removeEventListener("mouseup", end);
      document.removeEventListener("touchend", end);
    };
  }, [dragging]);

  useEffect(() => {
    const element = audio.current;
    return () => {
      if (element && coordinator) coordinator.release(element);
    };
  }, [coordinator]);

  const toggle = async () => {
    const element = audio.current;
    if (!element) return;
    try {
      if (playing) {
        element.pause();
      } else if (!src && onLoadRequest) {
        setLoadingSrc(true);
        let loaded: string | null = null;
        try {
          loaded = await onLoadRequest();
        } finally {
          setLoadingSrc(false);
        }
        if (loaded) {
          playWhenLoaded.current = true;
          setSrc(loaded);
        }
      } else if (src) {
        await element.play();
      }
    } catch (error) {
      console.error("Playback failed:", error);
    }
  };

  const seek = (value: number) => {
    seekTarget.current = value;
    setPosition(value);
    if (!dragging && audio.current) audio.current.currentTime = value;
  };

  const progress = playbackProgress(position, duration);
  return (
    <div className="flex items-center gap-2.5 text-xs text-text/60">
      <audio
        ref={audio}
        src={src ?? undefined}
        preload={src ? "metadata" : "none"}
        autoPlay={autoPlay}
        onLoadedMetadata={(e) => {
          const d = e.currentTarget.duration;
          setDuration(Number.isFinite(d) ? d : 0);
          setPosition(0);
        }}
        onPlay={(e) => {
          coordinator?.claim(e.currentTarget);
          setPlaying(true);
        }}
        onPause={(e) => {
          coordinator?.release(e.currentTarget);
          setPlaying(false);
        }}
        onEnded={(e) => {
          coordinator?.release(e.currentTarget);
          setPlaying(false);
          setPosition(duration);
        }}
        className="hidden"
      />
      <button
        type="button"
        aria-label={playing ? t("settings.history.pause") : t("settings.history.play")}
        disabled={loadingSrc}
        onClick={() => void toggle()}
        className="inline-flex size-8 shrink-0 items-center justify-center rounded-full bg-logo-primary/15 text-logo-primary transition-colors hover:bg-logo-primary/25 disabled:cursor-wait disabled:opacity-50"
      >
        <OutlineIcon className="size-4">
          {playing ? <path d="M8 5v14M16 5v14" /> : <path d="M7 4.5v15l12-7.5Z" fill="currentColor" />}
        </OutlineIcon>
      </button>
      <span className="w-9 shrink-0 text-right font-mono tabular-nums" data-position>
        {formatPlaybackTime(position)}
      </span>
      <input
        type="range"
        min={0}
        max={duration}
        step={0.01}
        value={Math.min(position, duration)}
        aria-label={t("settings.history.seek")}
        onChange={(e) => seek(Number(e.target.value))}
        onMouseDown={() => setDragging(true)}
        onTouchStart={() => setDragging(true)}
        style={{
          background: `linear-gradient(to right, var(--color-logo-primary) ${progress}%, color-mix(in oklab, var(--color-mid-gray) 25%, transparent) ${progress}%)`,
          ["--thumb-nudge" as string]: progress >= 99.5 ? "2px" : "0px",
        }}
        className="h-1 min-w-0 flex-1 cursor-pointer appearance-none rounded-full [&::-webkit-slider-thumb]:size-3 [&::-webkit-slider-thumb]:translate-x-[var(--thumb-nudge)] [&::-webkit-slider-thumb]:appearance-none [&::-webkit-slider-thumb]:rounded-full [&::-webkit-slider-thumb]:bg-logo-primary"
      />
      <span className="w-9 shrink-0 font-mono tabular-nums" data-duration>
        {formatPlaybackTime(duration)}
      </span>
    </div>
  );
}
