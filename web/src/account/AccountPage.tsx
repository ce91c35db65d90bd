import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { commands, listen, type AccountStatus, type SignInStarted } from "../bindings";
import { Badge } from "../components/Badge";
import { Button } from "../components/Button";
import { SectionCard } from "../components/Fields";
import { SettingRow } from "../components/SettingRow";
import { openUrl } from "../foundation/platform";
import { toast } from "../toast/toast";
import { isServiceAddress, reasonText } from "./accountTexts";
import { MinutesCard } from "./MinutesCard";
import { SignedOutCard } from "./SignedOutCard";
import { useAccountStatus } from "./useAccountStatus";

function AccountCard({ status, onSignOut }: { status: AccountStatus; onSignOut: () => void }) {
  const { t } = useTranslation();
  const pro = status.plan === "pro";
  return (
    <SectionCard title={t("account.title")}>
      <SettingRow title={status.email} description={t("account.signedInDescription")} grouped>
        <div className="flex shrink-0 items-center gap-2">
          <Badge variant={pro ? "primary" : "secondary"}>{t(pro ? "account.plan.pro" : "account.plan.free")}</Badge>
          <Button variant="secondary" size="sm" onClick={onSignOut}>
            {t("account.signOut")}
          </Button>
        </div>
      </SettingRow>
    </SectionCard>
  );
}

function DevicesCard({ status }: { status: AccountStatus }) {
  const { t } = useTranslation();
  const { devices } = status;
  return (
    <SectionCard title={t("account.devicesTitle")} description={t("account.devicesDescription", { used: devices.used, max: devices.max })}>
      {devices.list.map((device) => (
        <div key={device.id} data-device className="flex items-center justify-between gap-3 px-4 py-3 text-sm">
          <span className="truncate">{device.name ?? t("account.unnamedDevice")}</span>
          {device.current && <span className="shrink-0 text-xs text-text/60">{t("account.thisDevice")}</span>}
        </div>
      ))}
    </SectionCard>
  );
}

/** The account section: sign-in with a device code, sign-out, plan, minutes and signed-in computers. */
export function AccountPage() {
  const { t, i18n } = useTranslation();
  const { status, loadError, refresh } = useAccountStatus();
  const [pendingSignIn, setPendingSignIn] = useState<SignInStarted | null>(null);
  const [signingIn, setSigningIn] = useState(false);

  const failureToast = useCallback(
    (reason: string) => toast.error(t("account.signInFailed"), { description: reasonText(i18n, t, reason) }),
    [i18n, t],
  );

  // The status hook reads again on the same event; this listener ends the waiting and tells the outcome.
  useEffect(() => {
    let active = true;
    let stop: (() => void) | undefined;
    listen<string>("account-changed", ({ payload }) => {
      setPendingSignIn(null);
      if (payload === "signed_in") toast.success(t("account.signedInToast"));
      else if (payload !== "signed_out") failureToast(String(payload));
    }).then(
      (unlisten) => (active ? (stop = unlisten) : unlisten()),
      (error: unknown) => console.warn("Failed to listen for account changes:", error),
    );
    return () => {
      active = false;
      stop?.();
    };
  }, [t, failureToast]);

  const signIn = async () => {
    setSigningIn(true);
    try {
      const reply = await commands.accountSignIn();
      if (reply.status === "error") failureToast(reply.error);
      else setPendingSignIn(reply.data);
    } catch (error) {
      failureToast(error instanceof Error ? error.message : String(error));
    } finally {
      setSigningIn(false);
    }
  };

  const reopen = () => {
    const address = pendingSignIn?.verification_url ?? "";
    if (!isServiceAddress(address)) {
      console.warn("Refused to open a verification address outside the service's site:", address);
      return;
    }
    openUrl(address).catch((error: unknown) => console.warn("Failed to open the verification page:", error));
  };

  const signOut = async () => {
    await commands.accountSignOut().catch((error: unknown) => console.warn("Failed to sign out:", error));
    await refresh();
  };

  let content = null;
  if (status) {
    content = (
      <>
        <AccountCard status={status} onSignOut={() => void signOut()} />
        <MinutesCard status={status} />
        <DevicesCard status={status} />
      </>
    );
  } else if (status === null || loadError !== null) {
    content = (
      <SignedOutCard
        loadError={loadError}
        pendingSignIn={pendingSignIn}
        signingIn={signingIn}
        onSignIn={() => void signIn()}
        onReopen={reopen}
        onCancel={() => setPendingSignIn(null)}
      />
    );
  }

  return (
    <div data-account-page className="mx-auto flex w-full max-w-[768px] flex-col gap-6">
      {content}
    </div>
  );
}
