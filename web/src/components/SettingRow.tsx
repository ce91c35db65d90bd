import { useCallback, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { InfoTooltip } from "./InfoTooltip";
import { useOutsidePress } from "./useOutsidePress";

export interface SettingRowProps {
  title: ReactNode;
  description?: ReactNode;
  descriptionMode?: "tooltip" | "inline";
  grouped?: boolean;
  layout?: "horizontal" | "stacked";
  disabled?: boolean;
  tooltipPosition?: "top" | "bottom";
  children?: ReactNode;
}

function InfoIcon() {
  return (
    <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
      <circle cx="12" cy="12" r="10" />
      <path d="M12 16v-4M12 8h.01" />
    </svg>
  );
}

/** A setting's title with its control beside (horizontal) or below (stacked) it. */
export function SettingRow({
  title,
  description,
  descriptionMode = "tooltip",
  grouped = false,
  layout = "horizontal",
  disabled = false,
  tooltipPosition = "top",
  children,
}: SettingRowProps) {
  const { t } = useTranslation();
  const icon = useRef<HTMLSpanElement>(null);
  const [hovered, setHovered] = useState(false);
  const [pinned, setPinned] = useState(false);
  const close = useCallback(() => {
    setPinned(false);
    setHovered(false);
  }, []);
  useOutsidePress(icon, pinned || hovered, close);
  const showTooltip = descriptionMode === "tooltip" && description != null;

  return (
    <div
      className={`flex gap-3 ${layout === "stacked" ? "flex-col" : "items-center justify-between"} ${
        grouped ? "px-4 py-3" : "rounded-xl border border-mid-gray/20 bg-surface-strong px-4 py-3"
      }`}
    >
      <div className={`min-w-0 ${disabled ? "opacity-50" : ""}`}>
        <div className="flex items-center gap-1.5 text-sm font-medium">
          <span>{title}</span>
          {showTooltip && (
            <span
              ref={icon}
              role="button"
              tabIndex={0}
              aria-label={t("common.moreInformation")}
              aria-expanded={pinned || hovered}
              className="cursor-pointer text-text/50 hover:text-text"
              onMouseEnter={() => setHovered(true)}
              onMouseLeave={() => setHovered(false)}
              onClick={() => setPinned((p) => !p)}
              onKeyDown={(e) => {
                if (e.key === "Enter" || e.key === " ") {
                  e.preventDefault();
                  setPinned((p) => !p);
                }
              }}
            >
              <InfoIcon />
              {(pinned || hovered) && (
                <InfoTooltip target={icon} side={tooltipPosition}>
                  {description}
                </InfoTooltip>
              )}
            </span>
          )}
        </div>
        {descriptionMode === "inline" && description != null && <p className="text-xs text-text/60">{description}</p>}
      </div>
      {children}
    </div>
  );
}
