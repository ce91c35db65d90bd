import { useTranslation } from "react-i18next";
import type { SectionKey } from "../shell/sections";
import { planMinutes } from "../account/planMinutes";
import type { AccountStatusValue } from "../account/useAccountStatus";
import { BigFigure, CardArrowButton, HomeCard } from "./HomeCard";
import { UNKNOWN_FIGURE } from "./homeFigures";

/** Minutes granted to a new account when it signs in. */
const SIGN_IN_MINUTES = 60;

const ENGINE_NAMES: Record<string, string> = { groq_whisper: "Groq Whisper" };

/** The cloud minutes for the cloud provider, else the speech engine in use. */
export function SpeechCard({
  provider,
  account,
  onNavigate,
}: {
  provider: string;
  account: AccountStatusValue;
  onNavigate(section: SectionKey): void;
}) {
  const { t, i18n } = useTranslation();
  const number = new Intl.NumberFormat(i18n.language);

  if (provider !== "quorvel_cloud") {
    const name = provider === "local" ? t("home.engine.localName") : (ENGINE_NAMES[provider] ?? "Soniox");
    return (
      <HomeCard
        dark
        title={t("home.engine.title")}
        subtitle={t(`home.engine.${provider}`, { defaultValue: provider })}
        action={<CardArrowButton light label={t("sidebar.settings")} onClick={() => onNavigate("settings")} />}
      >
        <p className="mt-auto text-[26px] leading-tight font-bold">{name}</p>
      </HomeCard>
    );
  }

  const minutes = account ? planMinutes(account) : null;
  const subtitle =
    minutes?.pro && account?.pro
      ? t("home.cloud.proResets", { date: new Date(account.pro.resets_at).toLocaleDateString(i18n.language) })
      : minutes
        ? t("home.cloud.oneTime", { count: minutes.total })
        : t("home.cloud.signInToClaim");
  const left = account === undefined ? UNKNOWN_FIGURE : number.format(minutes ? minutes.left : SIGN_IN_MINUTES);
  return (
    <HomeCard
      dark
      title={t("home.cloud.title")}
      subtitle={subtitle}
      action={<CardArrowButton light label={t("sidebar.account")} onClick={() => onNavigate("account")} />}
    >
      <div className="mt-auto flex flex-col gap-2">
        <BigFigure value={left} unit={t("home.minutesUnit")} />
        {minutes && minutes.total > 0 && (
          <div className="h-1 w-[160px] overflow-hidden rounded-full bg-white/15">
            <div
              data-minutes-bar
              className="h-full rounded-full bg-logo-primary"
              style={{ width: `${Math.min(100, (minutes.left / minutes.total) * 100)}%` }}
            />
          </div>
        )}
      </div>
    </HomeCard>
  );
}
