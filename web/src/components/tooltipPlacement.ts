export const TOOLTIP_WIDTH = 200;
export const TOOLTIP_ASSUMED_HEIGHT = 60;
const MARGIN = 12;
const GAP = 8;
const ARROW_INSET = 12;

export interface TargetRect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

export interface TooltipPlacement {
  top: number;
  left: number;
  side: "top" | "bottom";
  /** The arrow's distance from the tooltip's left edge. */
  arrowLeft: number;
}

/** Where a tooltip goes beside its target, kept inside the window. */
export function placeTooltip(
  target: TargetRect,
  preferred: "top" | "bottom",
  viewport: { width: number; height: number },
  height = TOOLTIP_ASSUMED_HEIGHT,
): TooltipPlacement {
  const fitsAbove = target.top - height - GAP >= MARGIN;
  const fitsBelow = viewport.height - target.bottom - height - GAP >= MARGIN;
  const side = preferred === "top" ? (fitsAbove ? "top" : "bottom") : fitsBelow ? "bottom" : "top";
  const top = side === "bottom" ? target.bottom + GAP : target.top - GAP - height;

  const centre = target.left + target.width / 2;
  const maxLeft = viewport.width - TOOLTIP_WIDTH - MARGIN;
  const left = Math.min(Math.max(centre - TOOLTIP_WIDTH / 2, MARGIN), maxLeft);
  const arrowLeft = Math.min(Math.max(centre - left, ARROW_INSET), TOOLTIP_WIDTH - ARROW_INSET);
  return { top, left, side, arrowLeft };
}
