import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen, type SignInStarted } from "../bindings";
import { openUrl } from "../foundation/platform";
import { isServiceAddress, reasonText } from "../account/accountTexts";
import { productSiteHost } from "../foundation/site";
import { useCoreSubscription } from "../foundation/useCoreSubscription";
import { SpinnerIcon } from "../models/icons";
import { toast } from "../toast/toast";
import { StepButtons, StepTitle, WizardFrame } from "./WizardFrame";

/** The wizard's optional sign-in to the cloud service. */
export function AccountStep({ onNext }: { onNext: () => void }) {
  const { t, i18n } = useTranslation();
  const [started, setStarted] = useState<SignInStarted | null>(null);
  const [requesting, setRequesting] = useState(false);

  const signIn = async () => {
    setRequesting(true);
    const reply = await commands.accountSignIn().catch((error: unknown) => ({ status: "error" as const, error: String(error) }));
    setRequesting(false);
    if (reply.status === "error") {
      toast.error(t("account.signInFailed"), { description: reasonText(i18n, t, reply.error) });
      return;
    }
    setStarted(reply.data);
  };

  const reopen = () => {
    if (!started) return;
    if (!isServiceAddress(started.verification_url)) {
      console.warn("Refused to open a sign-in page outside the product site:", started.verification_url);
      return;
    }
    openUrl(started.verification_url).catch((error: unknown) => console.warn("Failed to open the sign-in page:", error));
  };

  useCoreSubscription(
    useCallback(
      () =>
        listen<string>("account-changed", ({ payload }) => {
          if (payload === "signed_in") {
            toast.success(i18n.t("account.signedInToast"));
            onNext();
          } else if (payload !== "signed_out") {
            setStarted(null);
            toast.error(i18n.t("account.signInFailed"), { description: reasonText(i18n, i18n.t, payload) });
          }
        }),
      [i18n, onNext],
    ),
  );

  return (
    <WizardFrame step="account">
      <StepTitle title={t("wizard.account.title")} subtitle={t("wizard.account.subtitle")} />
      <div className="rounded-2xl border border-mid-gray/20 bg-surface-strong p-5 text-sm">
        {started ? (
          <div data-sign-in="waiting" className="flex flex-col items-center gap-3 text-center">
            <p className="inline-flex items-start gap-2 text-text/80">
              <SpinnerIcon className="mt-0.5 size-4 shrink-0 text-logo-primary" />
              {t("account.waitingForBrowser", { site: productSiteHost() })}
            </p>
            <p className="font-mono text-3xl font-bold tracking-[0.3em]">{started.user_code}</p>
            <button type="button" onClick={reopen} className="text-sm font-medium text-logo-primary hover:underline">
              {t("account.reopenBrowser")}
            </button>
          </div>
        ) : (
          <ul data-sign-in="points" className="flex list-disc flex-col gap-2 ps-5">
            <li>{t("wizard.account.point1")}</li>
            <li>{t("wizard.account.point2")}</li>
            <li className="text-text/55">{t("wizard.account.point3")}</li>
          </ul>
        )}
      </div>
      <StepButtons
        primary={t("wizard.account.signIn")}
        onPrimary={() => void signIn()}
        primaryDisabled={requesting || started !== null}
        secondary={t("wizard.later")}
        onSecondary={onNext}
      />
    </WizardFrame>
  );
}
