import { Fragment } from "react";
import { useTranslation } from "react-i18next";
import fox from "../assets/fox.png";
import type { CleanupMode } from "../bindings";
import { useAccountStatus } from "../account/useAccountStatus";
import { DictationPad } from "../onboarding/DictationPad";
import type { SectionKey } from "../shell/sections";
import { useSettings } from "../store/useSettings";
import { BigFigure, CardArrowButton, HomeCard, KeyCap } from "./HomeCard";
import { CLEANUP_MODES, dashboardFigures, greetingKey, shortcutKeyLabels, UNKNOWN_FIGURE } from "./homeFigures";
import { SpeechCard } from "./SpeechCard";
import { useDashboard } from "./useDashboard";
import { WeekChart } from "./WeekChart";

export interface HomePageProps {
  /** Opens another section of the main window ("account", "settings", "history"). */
  onNavigate: (section: SectionKey) => void;
}

/** The greeting, the shortcut, the clean-up mode, usage of the last week, the last dictation and a pad to try. */
export function HomePage({ onNavigate }: HomePageProps) {
  const { t, i18n } = useTranslation();
  const { settings, updateSetting } = useSettings();
  const { status: account } = useAccountStatus();
  const dashboard = useDashboard();
  const number = new Intl.NumberFormat(i18n.language);

  const provider = settings?.speech_provider ?? "quorvel_cloud";
  const mode = settings?.cleanup_mode ?? "clear";
  const cleanupOn = settings?.cleanup_enabled ?? true;
  const keys = shortcutKeyLabels(settings?.bindings?.transcribe?.current_binding);
  const joinedKeys = keys.join(" + ");
  const figures = dashboard ? dashboardFigures(dashboard, i18n.language) : null;
  const figure = (value: number | undefined) => (value === undefined ? UNKNOWN_FIGURE : number.format(value));

  const chooseMode = (chosen: CleanupMode) => {
    void updateSetting("cleanup_mode", chosen);
    if (!cleanupOn) void updateSetting("cleanup_enabled", true);
  };

  const last = figures?.last ?? null;
  const said = last?.said.trim() ?? "";
  const inserted = last?.inserted.trim() ?? "";

  return (
    <div className="flex flex-col gap-4">
      <div className="flex flex-wrap items-end justify-between gap-x-6 gap-y-3">
        <div>
          <h1 className="text-[30px] leading-tight font-semibold tracking-tight">{t(greetingKey(new Date().getHours()))}</h1>
          <p className="mt-1 flex flex-wrap items-center gap-1.5 text-sm text-text/60" data-hold-hint>
            {t("home.holdPrefix")}
            {keys.map((key, i) => (
              <Fragment key={i}>
                {i > 0 && <span className="text-text/30">+</span>}
                <KeyCap label={key} />
              </Fragment>
            ))}
            {t("home.holdSuffix")}
          </p>
        </div>
        <div role="radiogroup" aria-label={t("home.mode")} className="flex gap-1 rounded-full bg-surface p-1">
          {CLEANUP_MODES.map((m) => {
            const selected = cleanupOn && mode === m;
            return (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={selected}
                onClick={() => chooseMode(m)}
                className={`h-8 rounded-full px-4 text-sm font-medium transition-colors ${
                  selected ? "bg-background-ui text-white" : "text-text/65 hover:bg-mid-gray/15 hover:text-text"
                }`}
              >
                {t(`home.modes.${m}`)}
              </button>
            );
          })}
        </div>
      </div>

      <div className="grid grid-cols-3 gap-4">
        <SpeechCard provider={provider} account={account} onNavigate={onNavigate} />
        <HomeCard
          title={t("home.today.title")}
          subtitle={t("home.today.subtitle")}
          action={<CardArrowButton label={t("sidebar.history")} onClick={() => onNavigate("history")} />}
        >
          <div className="mt-auto flex flex-col gap-1">
            <BigFigure value={figure(figures?.today)} unit={t("home.today.unit")} />
            {figures && (
              <p
                data-today-line
                className={`text-[12.5px] ${figures.difference > 0 ? "text-emerald-600" : "text-text/50"}`}
              >
                {figures.difference > 0
                  ? t("home.today.more", { count: figures.difference })
                  : t("home.today.yesterday", { count: figures.yesterday })}
              </p>
            )}
          </div>
        </HomeCard>
        <HomeCard title={t("home.week.title")} subtitle={t("home.week.subtitle")}>
          <div className="mt-auto flex flex-col gap-1">
            <BigFigure value={figure(figures?.chars)} unit={t("home.week.unit")} />
            {figures && (
              <p data-week-line className="text-[12.5px] text-text/50">
                {figures.total > 0
                  ? t("home.week.average", { count: Math.round(figures.chars / figures.total) })
                  : t("home.week.none")}
              </p>
            )}
          </div>
        </HomeCard>
      </div>

      <div className="grid grid-cols-[1.45fr_1fr] gap-4">
        <HomeCard
          title={t("home.chart.title")}
          subtitle={t("home.chart.subtitle", { count: figures?.total ?? 0 })}
          action={
            <div className="flex items-center gap-3 text-[12px] text-text/60">
              <span className="flex items-center gap-1.5">
                <span className="size-2 rounded-full bg-background-ui" />
                {t("home.chart.today")}
              </span>
              <span className="flex items-center gap-1.5">
                <span className="size-2 rounded-full bg-accent-orange" />
                {t("home.chart.earlier")}
              </span>
            </div>
          }
        >
          <WeekChart days={figures?.days ?? []} />
        </HomeCard>
        <HomeCard
          title={t("home.latest.title")}
          subtitle={
            last
              ? new Intl.DateTimeFormat(i18n.language, {
                  month: "short",
                  day: "numeric",
                  hour: "2-digit",
                  minute: "2-digit",
                }).format(new Date(last.at * 1000))
              : t("home.latest.subtitle")
          }
          action={last && <CardArrowButton label={t("sidebar.history")} onClick={() => onNavigate("history")} />}
        >
          {last ? (
            <div className="flex min-w-0 flex-col gap-3 text-sm">
              {said !== "" && said !== inserted && (
                <div data-said>
                  <p className="text-[11px] font-semibold tracking-wide text-text/45 uppercase">{t("home.latest.said")}</p>
                  <p className="line-clamp-3 text-text/60">{last.said}</p>
                </div>
              )}
              <div data-pasted>
                <p className="text-[11px] font-semibold tracking-wide text-text/45 uppercase">{t("home.latest.pasted")}</p>
                <p className="line-clamp-5 whitespace-pre-line select-text">{inserted}</p>
              </div>
            </div>
          ) : (
            <div className="flex flex-1 flex-col items-center justify-center gap-3 text-center">
              <img src={fox} alt="" draggable={false} className="size-16 rounded-[20px]" />
              <p className="max-w-[260px] text-sm text-text/60">{t("home.latest.empty", { keys: joinedKeys })}</p>
            </div>
          )}
        </HomeCard>
      </div>

      <HomeCard title={t("home.pad.title")} subtitle={t("home.pad.subtitle")}>
        <DictationPad rows={2} placeholder={t("home.pad.placeholder", { keys: joinedKeys })} />
      </HomeCard>
    </div>
  );
}
