import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useOutsidePress } from "../components/useOutsidePress";
import { ChevronIcon, GlobeIcon } from "./icons";
import { LANGUAGE_OPTIONS, languageLabel } from "./modelLanguages";

const CHOICES = LANGUAGE_OPTIONS.filter((option) => option.value !== "auto");

export interface LanguageFilterProps {
  /** A language code, or "all". */
  value: string;
  onChange: (value: string) => void;
}

/** The Models page's language filter: a button and a searchable menu of the model languages. */
export function LanguageFilter({ value, onChange }: LanguageFilterProps) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);

  const close = useCallback(() => {
    setOpen(false);
    setSearch("");
  }, []);
  useOutsidePress(root, open, close);
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);

  const wanted = search.trim().toLowerCase();
  const matches = CHOICES.filter((option) => option.label.toLowerCase().includes(wanted));
  const choose = (code: string) => {
    onChange(code);
    close();
  };
  const chosen = value !== "all";
  const allLanguages = t("settings.models.filters.allLanguages");

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        className={`inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-xs transition-colors ${
          chosen ? "bg-logo-primary/15 text-logo-primary" : "text-text/70 hover:bg-mid-gray/15"
        }`}
        aria-expanded={open}
        aria-haspopup="listbox"
        onClick={() => (open ? close() : setOpen(true))}
      >
        <GlobeIcon className="size-3.5" />
        <span className="max-w-[120px] truncate">{chosen ? (languageLabel(value) ?? value) : allLanguages}</span>
        <ChevronIcon className={`size-3 transition-transform ${open ? "rotate-180" : ""}`} />
      </button>
      {open && (
        <div className="absolute right-0 top-full z-20 mt-1 w-56 rounded-lg border border-mid-gray/20 bg-background p-1 shadow-lg">
          <input
            ref={field}
            type="text"
            value={search}
            placeholder={t("settings.general.language.searchPlaceholder")}
            className="mb-1 w-full rounded-md border border-mid-gray/20 bg-transparent px-2 py-1 text-sm outline-none focus:border-logo-primary"
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && matches.length > 0) choose(matches[0].value);
              else if (event.key === "Escape") close();
            }}
          />
          <div role="listbox" className="max-h-48 overflow-y-auto">
            {[{ value: "all", label: allLanguages }, ...matches].map((option) => (
              <button
                key={option.value}
                type="button"
                role="option"
                aria-selected={option.value === value}
                className={`block w-full rounded-md px-2 py-1 text-left text-sm ${
                  option.value === value ? "bg-logo-primary/15 text-logo-primary" : "hover:bg-mid-gray/15"
                }`}
                onClick={() => choose(option.value)}
              >
                {option.label}
              </button>
            ))}
            {matches.length === 0 && <p className="px-2 py-1 text-sm text-text/50">{t("settings.general.language.noResults")}</p>}
          </div>
        </div>
      )}
    </div>
  );
}
