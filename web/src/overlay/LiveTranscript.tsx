import { useLayoutEffect, useRef, useState } from "react";
import type { LiveText } from "./useOverlayState";

export const STICK_TOLERANCE_PX = 16;

export interface LiveTranscriptProps {
  text: LiveText;
  loadingHint: string | null;
  caret: boolean;
}

/**
 * The card's scroll box: follows new text while the reader is near its end, and marks itself
 * overflowing when the text is taller than the box. A new card is a new instance.
 */
export function LiveTranscript({ text, loadingHint, caret }: LiveTranscriptProps) {
  const box = useRef<HTMLDivElement>(null);
  const stickToBottom = useRef(true);
  const [overflowing, setOverflowing] = useState(false);

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return;
    setOverflowing(element.scrollHeight > element.clientHeight + 1);
    if (stickToBottom.current) element.scrollTop = element.scrollHeight;
  }, [text]);

  const onScroll = () => {
    const element = box.current;
    if (!element) return;
    stickToBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= STICK_TOLERANCE_PX;
  };

  return (
    <div className="stext">
      <div className="stext-clip">
        <div ref={box} className={`stext-cap${overflowing ? " overflowing" : ""}`} onScroll={onScroll}>
          <p>
            {loadingHint !== null && <span className="sloading">{loadingHint}</span>}
            {text.committed !== "" && <span className="committed">{text.committed} </span>}
            <span className="tentative">{text.tentative}</span>
            {caret && <span className="scaret" />}
          </p>
        </div>
      </div>
    </div>
  );
}
