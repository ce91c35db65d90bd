import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { commands, type AccountPage, type AccountStatus } from "../bindings";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { SUPPORT_ADDRESS } from "../foundation/site";
import { reasonText } from "./accountTexts";
import { wholeMinutes } from "./planMinutes";
import { UsageBar } from "./UsageBar";

function Row({ children }: { children: ReactNode }) {
  return <div className="flex flex-col gap-2 px-4 py-3">{children}</div>;
}

function Headline({ left, right }: { left: ReactNode; right?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3 text-sm">
      <span className="font-medium">{left}</span>
      {right != null && <span className="shrink-0 font-mono text-text/80">{right}</span>}
    </div>
  );
}

/** Asks the core to open a page of the service's site; a failure is only logged. */
export function openAccountPage(page: AccountPage): void {
  commands.accountOpenPage(page).then(
    (reply) => reply.status === "error" && console.warn(`Failed to open the ${page} page:`, reply.error),
    (error: unknown) => console.warn(`Failed to open the ${page} page:`, error),
  );
}

/** The cloud dictation minutes: the monthly pro allowance, the one-time trial and the plan button. */
export function MinutesCard({ status }: { status: AccountStatus }) {
  const { t, i18n } = useTranslation();
  const { pro, trial, hosted } = status;
  const isPro = status.plan === "pro";
  const trialMinutes = wholeMinutes(trial.granted_ms);

  let trialLine = "";
  if (trial.status === "pending" && trial.release_at != null) {
    const time = new Intl.DateTimeFormat(i18n.language, { timeStyle: "short" }).format(trial.release_at);
    trialLine = t("account.trial.pending", { time });
  } else if (i18n.exists(`account.trial.status.${trial.status}`)) {
    trialLine = t(`account.trial.status.${trial.status}`, { support: SUPPORT_ADDRESS });
  }

  let planButton = null;
  if (!isPro)
    planButton = (
      <Button variant="secondary" size="sm" onClick={() => openAccountPage("pricing")}>
        {t("account.upgrade")}
      </Button>
    );
  else if (status.payments_enabled)
    planButton = (
      <Button variant="secondary" size="sm" onClick={() => openAccountPage("account")}>
        {t("account.manage")}
      </Button>
    );

  return (
    <SectionCard title={t("account.usageTitle")} description={t("account.usageDescription")}>
      {pro && (
        <Row>
          <Headline
            left={t("account.pro.allowance", { minutes: wholeMinutes(pro.granted_ms) })}
            right={t("account.remaining", { minutes: wholeMinutes(pro.remaining_ms) })}
          />
          <UsageBar used={pro.used_ms} total={pro.granted_ms} />
          <p className="text-xs text-text/60">
            {t("account.pro.resets", {
              date: new Intl.DateTimeFormat(i18n.language, { year: "numeric", month: "short", day: "numeric" }).format(
                pro.resets_at,
              ),
            })}
            {pro.cancel_at_period_end && ` · ${t("account.pro.cancels")}`}
          </p>
          {pro.remaining_ms < pro.granted_ms * 0.1 && (
            <p data-almost-used className="text-xs text-warning">
              {t("account.pro.almostUsed")}
            </p>
          )}
        </Row>
      )}
      <Row>
        <Headline
          left={t("account.trial.title", { minutes: trialMinutes })}
          right={trial.status === "granted" ? t("account.remaining", { minutes: wholeMinutes(trial.remaining_ms) }) : null}
        />
        {trial.status === "granted" && <UsageBar used={trial.used_ms} total={trial.granted_ms} />}
        <p data-trial-line className="text-xs text-text/60">
          {trialLine}
        </p>
        {trial.status === "not_claimed" && (
          <div>
            <Button variant="primary-soft" size="sm" onClick={() => openAccountPage("claim")}>
              {t("account.trial.claim", { minutes: trialMinutes })}
            </Button>
          </div>
        )}
      </Row>
      {!hosted.available && hosted.reason && (
        <Row>
          <p data-hosted-line className="text-sm text-warning">
            {reasonText(i18n, t, hosted.reason)}
          </p>
        </Row>
      )}
      <div className="flex items-center justify-between gap-3 px-4 py-3">
        <p className="text-xs text-text/60">{t("account.localUnlimited")}</p>
        {planButton}
      </div>
    </SectionCard>
  );
}
