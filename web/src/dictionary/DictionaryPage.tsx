import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { OutlineIcon } from "../components/OutlineIcon";
import { CloseIcon } from "../shell/icons";
import { settingsStore, useSettings } from "../store/useSettings";
import { toast } from "../toast/toast";
import { cleanTerm, parseTerms, withAddedTerms, withoutTerm } from "./terms";

function sameList(a: string[] | undefined, b: string[]): boolean {
  return a !== undefined && a.length === b.length && a.every((term, i) => term === b[i]);
}

/** The user's own terms (`custom_words`): typed one or several at a time, newest first, each removable. */
export function DictionaryPage() {
  const { t } = useTranslation();
  const { settings, updateSetting, isUpdatingKey } = useSettings();
  const [pending, setPending] = useState("");
  const terms = settings?.custom_words ?? [];
  const busy = isUpdatingKey("custom_words");
  const addable = parseTerms(pending).length > 0;

  const add = async (event: FormEvent) => {
    event.preventDefault();
    if (busy || !addable) return;
    const next = withAddedTerms(terms, pending);
    if (!next) {
      const word = cleanTerm(pending);
      if (word) toast.error(t("dictionary.duplicate", { word }));
      return;
    }
    await updateSetting("custom_words", next);
    // A refused write is rolled back by the store; the typed terms stay in the field then.
    if (sameList(settingsStore.getState().settings?.custom_words, next)) setPending("");
  };

  return (
    <div data-dictionary-page className="flex flex-col gap-4">
      <div>
        <h1 className="text-[30px] font-semibold leading-tight tracking-tight">{t("dictionary.title")}</h1>
        <p className="mt-1 max-w-[640px] text-sm text-text/60">{t("dictionary.subtitle")}</p>
      </div>
      <section className="flex flex-col gap-4 rounded-[26px] bg-surface p-5">
        <form className="flex items-center gap-2" onSubmit={add}>
          <input
            type="text"
            value={pending}
            onChange={(e) => setPending(e.target.value)}
            placeholder={t("dictionary.placeholder")}
            aria-label={t("dictionary.placeholder")}
            disabled={busy}
            className="h-10 min-w-0 flex-1 rounded-full border border-mid-gray/20 bg-surface-strong px-4 text-sm text-text placeholder:text-text/40 focus:border-logo-primary focus:outline-none disabled:opacity-50"
          />
          <button
            type="submit"
            disabled={busy || !addable}
            className="inline-flex h-10 shrink-0 items-center gap-1.5 rounded-full bg-background-ui px-4 text-sm font-semibold text-white transition-colors hover:bg-background-ui/90 disabled:cursor-not-allowed disabled:opacity-50"
          >
            <OutlineIcon className="size-4">
              <path d="M12 5v14M5 12h14" />
            </OutlineIcon>
            {t("dictionary.add")}
          </button>
        </form>
        {terms.length === 0 ? (
          <p className="text-sm text-text/60">{t("dictionary.empty")}</p>
        ) : (
          <div className="flex flex-col gap-3">
            <p className="text-xs font-medium text-text/50">{t("dictionary.count", { count: terms.length })}</p>
            <ul className="flex flex-wrap gap-2" aria-label={t("dictionary.title")}>
              {terms.map((term) => (
                <li
                  key={term}
                  className="inline-flex items-center gap-1 rounded-full bg-surface-strong py-1 pr-1 pl-3 text-sm"
                >
                  <span className="select-text">{term}</span>
                  <button
                    type="button"
                    aria-label={t("dictionary.remove", { word: term })}
                    title={t("dictionary.remove", { word: term })}
                    disabled={busy}
                    onClick={() => void updateSetting("custom_words", withoutTerm(terms, term))}
                    className="inline-flex size-6 items-center justify-center rounded-full text-text/50 transition-colors hover:bg-mid-gray/20 hover:text-text disabled:cursor-not-allowed disabled:opacity-40"
                  >
                    <CloseIcon className="size-3.5" />
                  </button>
                </li>
              ))}
            </ul>
          </div>
        )}
      </section>
      <p className="max-w-[640px] text-xs text-text/50">{t("dictionary.builtIn")}</p>
    </div>
  );
}
