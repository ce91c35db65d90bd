import { useTranslation } from "react-i18next";

/** Stands in the slot of a page that this build does not have yet: its title on an empty card. */
export function PendingPage({ labelKey }: { labelKey: string }) {
  const { t } = useTranslation();
  return (
    <section data-pending-page className="rounded-[26px] bg-surface px-6 py-5">
      <h1 className="text-xl font-semibold">{t(labelKey)}</h1>
    </section>
  );
}
