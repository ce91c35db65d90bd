import { createContext, useContext, useRef, type ReactNode } from "react";

/** Lets one audio element of a list play at a time. */
export interface PlaybackCoordinator {
  /** `audio` starts: the element that played before is paused. */
  claim(audio: HTMLAudioElement): void;
  /** `audio` stopped; forgotten only when it is the one playing. */
  release(audio: HTMLAudioElement): void;
}

export function createPlaybackCoordinator(): PlaybackCoordinator {
  let playing: HTMLAudioElement | null = null;
  return {
    claim(audio) {
      if (playing && playing !== audio) playing.pause();
      playing = audio;
    },
    release(audio) {
      if (playing === audio) playing = null;
    },
  };
}

const Coordinator = createContext<PlaybackCoordinator | null>(null);

export function PlaybackScope({ children }: { children: ReactNode }) {
  const coordinator = useRef<PlaybackCoordinator>(null);
  coordinator.current ??= createPlaybackCoordinator();
  return <Coordinator.Provider value={coordinator.current}>{children}</Coordinator.Provider>;
}

/** The list's coordinator; outside a list each player stands alone. */
export function usePlaybackCoordinator(): PlaybackCoordinator | null {
  return useContext(Coordinator);
}
