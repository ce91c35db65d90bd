import { useTranslation } from "react-i18next";

/** Shown above the Models page: back to the settings tab that was requested before. */
export function BackToSettingsButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      onClick={onClick}
      className="inline-flex items-center gap-1.5 rounded-lg px-2 py-1 text-sm font-medium text-text/70 hover:bg-mid-gray/10 hover:text-text"
    >
      <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
        <path d="M19 12H5M12 19l-7-7 7-7" />
      </svg>
      {t("settingsPage.back")}
    </button>
  );
}
