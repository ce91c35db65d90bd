import { useTranslation } from "react-i18next";
import fox from "../assets/fox.png";
import { UpdateButton } from "../updates/UpdateButton";
import { useSettings } from "../store/useSettings";
import { AccountButton } from "./AccountButton";
import { navSections, type SectionKey } from "./sections";

export interface HeaderProps {
  section: SectionKey;
  onNavigate: (section: SectionKey) => void;
}

/** Whether the navigation button of `key` is highlighted while `active` is shown. */
export function navHighlighted(key: SectionKey, active: SectionKey): boolean {
  return key === active || (key === "settings" && active === "models");
}

/** The row above the content: home button, navigation, update and account buttons. */
export function Header({ section, onNavigate }: HeaderProps) {
  const { t } = useTranslation();
  const { settings } = useSettings();
  return (
    <header className="flex h-[60px] shrink-0 gap-2.5">
      <button
        type="button"
        title={t("appName")}
        onClick={() => onNavigate("home")}
        className="flex w-[60px] shrink-0 items-center justify-center rounded-[20px] bg-frame-raised transition-colors hover:bg-frame-raised-hover"
      >
        <img src={fox} alt="" draggable={false} className="size-11 rounded-[14px]" />
      </button>
      <nav className="flex min-w-0 flex-1 items-center gap-1 overflow-x-auto rounded-[20px] bg-frame-raised px-2 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
        {navSections(settings).map(({ key, labelKey }) => {
          const highlighted = navHighlighted(key, section);
          return (
            <button
              key={key}
              type="button"
              aria-current={highlighted ? "page" : undefined}
              onClick={() => onNavigate(key)}
              className={`h-10 shrink-0 rounded-full px-4 text-sm font-semibold transition-colors ${
                highlighted ? "bg-white text-frame" : "text-white/70 hover:bg-frame-raised-hover hover:text-white"
              }`}
            >
              {t(labelKey)}
            </button>
          );
        })}
      </nav>
      <UpdateButton />
      <AccountButton active={section === "account"} onClick={() => onNavigate("account")} />
    </header>
  );
}
