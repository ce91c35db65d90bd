import { useTranslation } from "react-i18next";
import type { SignInStarted } from "../bindings";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { productSiteHost } from "../foundation/site";
import { reasonText } from "./accountTexts";

export interface SignedOutCardProps {
  loadError: string | null;
  pendingSignIn: SignInStarted | null;
  signingIn: boolean;
  onSignIn: () => void;
  onReopen: () => void;
  onCancel: () => void;
}

/** The signed-out view: a failed read, then the sign-in button or the code waiting for approval. */
export function SignedOutCard({ loadError, pendingSignIn, signingIn, onSignIn, onReopen, onCancel }: SignedOutCardProps) {
  const { t, i18n } = useTranslation();
  return (
    <SectionCard title={t("account.title")} description={t("account.signedOutDescription")}>
      <div className="flex flex-col items-start gap-3 px-4 py-4">
        {loadError !== null && (
          <p data-load-error className="text-sm text-error">
            {t("account.loadFailed")} ({reasonText(i18n, t, loadError)})
          </p>
        )}
        {pendingSignIn ? (
          <>
            <p className="text-sm text-text/80">{t("account.waitingForBrowser", { site: productSiteHost() })}</p>
            <p data-user-code className="font-mono text-3xl font-bold tracking-[0.3em] select-text">
              {pendingSignIn.user_code}
            </p>
            <div className="flex gap-2">
              <Button variant="secondary" size="sm" onClick={onReopen}>
                {t("account.reopenBrowser")}
              </Button>
              <Button variant="ghost" size="sm" onClick={onCancel}>
                {t("account.cancel")}
              </Button>
            </div>
          </>
        ) : (
          <Button onClick={onSignIn} disabled={signingIn}>
            {t("account.signIn")}
          </Button>
        )}
        <p className="text-xs text-text/60">{t("account.noAccountNeeded")}</p>
      </div>
    </SectionCard>
  );
}
