import { useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { placeTooltip, TOOLTIP_WIDTH, type TooltipPlacement } from "./tooltipPlacement";

export interface InfoTooltipProps {
  target: RefObject<HTMLElement | null>;
  side?: "top" | "bottom";
  children: ReactNode;
}

/** A tooltip in a fixed layer above everything, placed beside its target and kept in the window. */
export function InfoTooltip({ target, side = "top", children }: InfoTooltipProps) {
  const self = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<TooltipPlacement | null>(null);

  useLayoutEffect(() => {
    const place = () => {
      if (!target.current) return;
      const measured = self.current?.offsetHeight || undefined;
      const viewport = { width: window.innerWidth, height: window.innerHeight };
      setPlacement(placeTooltip(target.current.getBoundingClientRect(), side, viewport, measured));
    };
    place();
    window.addEventListener("scroll", place, true);
    window.addEventListener("resize", place);
    return () => {
      window.removeEventListener("scroll", place, true);
      window.removeEventListener("resize", place);
    };
  }, [target, side]);

  return createPortal(
    <div
      ref={self}
      role="tooltip"
      className="pointer-events-none fixed z-[1000] rounded-lg bg-frame-raised px-3 py-2 text-xs text-white shadow-lg"
      style={{
        width: TOOLTIP_WIDTH,
        top: placement?.top ?? 0,
        left: placement?.left ?? 0,
        visibility: placement ? "visible" : "hidden",
      }}
    >
      {children}
      {placement && (
        <span
          data-arrow={placement.side}
          className="absolute size-2 rotate-45 bg-frame-raised"
          style={{
            left: placement.arrowLeft - 4,
            ...(placement.side === "top" ? { bottom: -4 } : { top: -4 }),
          }}
        />
      )}
    </div>,
    document.body,
  );
}
