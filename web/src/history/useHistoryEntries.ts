import { useCallback, useEffect, useRef, useState } from "react";
import { commands, events, type HistoryEntry } from "../bindings";

/** Entries per request. */
export const HISTORY_PAGE_SIZE = 30;

export interface HistoryEntries {
  entries: HistoryEntry[];
  loading: boolean;
  hasMore: boolean;
  /** Loads the page after the last listed entry; ignored while a page is on its way. */
  loadMore(): void;
  toggleSaved(id: number): Promise<void>;
  remove(id: number): Promise<void>;
  /** Transcribes the entry again; rejects with the core's error text. */
  retry(id: number): Promise<void>;
}

/**
 * The history list, newest first, loaded in pages of HISTORY_PAGE_SIZE while the view lives;
 * dictations that arrive ("added") go on top and re-transcribed ones ("updated") replace theirs.
 */
export function useHistoryEntries(): HistoryEntries {
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [hasMore, setHasMore] = useState(true);
  const inFlight = useRef(false);
  const lastId = useRef<number | null>(null);
  lastId.current = entries.length > 0 ? entries[entries.length - 1].id : null;

  const loadPage = useCallback(async (cursor: number | null) => {
    if (cursor !== null && inFlight.current) return;
    inFlight.current = true;
    if (cursor === null) setLoading(true);
    try {
      const reply = await commands.getHistoryEntries(cursor, HISTORY_PAGE_SIZE);
      if (reply.status === "ok") {
        const page = reply.data;
        setEntries((listed) => (cursor === null ? page.entries : [...listed, ...page.entries]));
        setHasMore(page.has_more);
      }
    } catch (error) {
      console.error("Failed to load history entries:", error);
    } finally {
      setLoading(false);
      inFlight.current = false;
    }
  }, []);

  useEffect(() => {
    void loadPage(null);
    let unlisten: (() => void) | null = null;
    let gone = false;
    void events.historyUpdatePayload
      .listen(({ payload }) => {
        if (payload.action === "added") setEntries((listed) => [payload.entry, ...listed]);
        if (payload.action === "updated") {
          setEntries((listed) => listed.map((e) => (e.id === payload.entry.id ? payload.entry : e)));
        }
      })
      .then((stop) => (gone ? stop() : (unlisten = stop)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [loadPage]);

  const loadMore = useCallback(() => {
    if (lastId.current !== null) void loadPage(lastId.current);
  }, [loadPage]);

  const flipSaved = (id: number) =>
    setEntries((listed) => listed.map((e) => (e.id === id ? { ...e, saved: !e.saved } : e)));

  return {
    entries,
    loading,
    hasMore,
    loadMore,
    async toggleSaved(id) {
      flipSaved(id);
      try {
        const reply = await commands.toggleHistoryEntrySaved(id);
        if (reply.status === "error") flipSaved(id);
      } catch (error) {
        console.error("Failed to toggle saved status:", error);
        flipSaved(id);
      }
    },
    async remove(id) {
      setEntries((listed) => listed.filter((e) => e.id !== id));
      try {
        const reply = await commands.deleteHistoryEntry(id);
        if (reply.status === "error") void loadPage(null);
      } catch (error) {
        console.error("Failed to delete entry:", error);
        void loadPage(null);
      }
    },
    async retry(id) {
      const reply = await commands.retryHistoryEntryTranscription(id);
      if (reply.status === "error") throw new Error(reply.error);
    },
  };
}
