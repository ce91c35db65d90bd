import { useCallback, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useOutsidePress } from "./useOutsidePress";

export interface DropdownOption {
  value: string;
  label: string;
  description?: string;
  disabled?: boolean;
}

export interface DropdownProps {
  options: DropdownOption[];
  selectedValue: string | null | undefined;
  onSelect: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  onOpen?: () => void;
  align?: "left" | "right";
  /** Extra classes of the open menu, such as its width. */
  menuClassName?: string;
}

/** A button showing the chosen option, opening a menu of the options. */
export function Dropdown({ options, selectedValue, onSelect, placeholder, disabled = false, onOpen, align = "left", menuClassName = "" }: DropdownProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const close = useCallback(() => setOpen(false), []);
  useOutsidePress(box, open, close);
  const selected = options.find((o) => o.value === selectedValue);

  return (
    <div ref={box} className="relative inline-block">
      <button
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => {
          if (!open) onOpen?.();
          setOpen(!open);
        }}
        className="flex min-w-40 items-center justify-between gap-2 rounded-lg border border-mid-gray/30 bg-surface-strong px-3 py-1.5 text-sm disabled:cursor-not-allowed disabled:opacity-50"
      >
        <span className="truncate">{selected?.label ?? placeholder ?? t("common.selectOption")}</span>
        <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="m6 9 6 6 6-6" />
        </svg>
      </button>
      {open && (
        <div
          role="listbox"
          className={`absolute z-50 mt-1 max-h-[240px] min-w-full overflow-y-auto rounded-lg border border-mid-gray/20 bg-surface-strong py-1 shadow-lg ${
            align === "right" ? "right-0" : "left-0"
          } ${menuClassName}`}
        >
          {options.length === 0 ? (
            <div className="px-3 py-2 text-sm text-text/60">{t("common.noOptionsFound")}</div>
          ) : (
            options.map((option) => {
              const isSelected = option.value === selectedValue;
              return (
                <button
                  key={option.value}
                  type="button"
                  role="option"
                  aria-selected={isSelected}
                  aria-disabled={option.disabled || undefined}
                  onClick={() => {
                    if (option.disabled) return;
                    onSelect(option.value);
                    setOpen(false);
                  }}
                  className={`block w-full px-3 py-1.5 text-left text-sm ${
                    option.disabled ? "cursor-not-allowed opacity-50" : "hover:bg-mid-gray/10"
                  } ${isSelected ? "bg-logo-primary/10" : ""}`}
                >
                  <span className={isSelected || option.description ? "font-semibold" : ""}>{option.label}</span>
                  {option.description && <span className="block text-xs text-text/60">{option.description}</span>}
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}
