import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "../bindings";
import { appendCapped, clockTime, LOG_FLUSH_MS, LOG_LINE_CAP, type LogEntry } from "./liveLog";

interface LogRecord {
  level: number;
  message: string;
}

/**
 * The live log while the view exists: events collect in a pending buffer that is moved to the
 * shown lines every `flushMs` unless paused; both hold at most 1000 entries.
 */
export function useLiveLog(flushMs = LOG_FLUSH_MS) {
  const [lines, setLines] = useState<LogEntry[]>([]);
  const [paused, setPaused] = useState(false);
  const pending = useRef<LogEntry[]>([]);
  const nextId = useRef(1);
  const pausedRef = useRef(false);

  const flush = useCallback(() => {
    if (pausedRef.current || pending.current.length === 0) return;
    const moved = appendCapped([], pending.current);
    pending.current = [];
    setLines((shown) => appendCapped(shown, moved));
  }, []);

  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    listen<LogRecord>("log://log", ({ payload }) => {
      pending.current.push({ id: nextId.current++, level: payload.level, message: payload.message, time: clockTime(new Date()) });
      // Trimmed in batches; a flush takes only the last 1000.
      if (pending.current.length > 2 * LOG_LINE_CAP) pending.current = pending.current.slice(-LOG_LINE_CAP);
    }).then(
      (unlisten) => (active ? (stop = unlisten) : unlisten()),
      (error: unknown) => console.warn("Failed to listen for log records:", error),
    );
    const timer = setInterval(flush, flushMs);
    return () => {
      active = false;
      stop?.();
      clearInterval(timer);
      pending.current = [];
    };
  }, [flush, flushMs]);

  const setPause = useCallback(
    (value: boolean) => {
      pausedRef.current = value;
      setPaused(value);
      flush();
    },
    [flush],
  );
  const clear = useCallback(() => {
    pending.current = [];
    setLines([]);
  }, []);

  return { lines, paused, setPaused: setPause, clear };
}
