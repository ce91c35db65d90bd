import { useTranslation } from "react-i18next";
import { planMinutes } from "../account/planMinutes";
import { useAccountStatus } from "../account/useAccountStatus";
import { UserIcon } from "./icons";

/** The header's account pill: sign-in prompt, or the account's initial and minutes left. */
export function AccountButton({ active, onClick }: { active: boolean; onClick: () => void }) {
  const { t } = useTranslation();
  const { status } = useAccountStatus();

  let content;
  if (status === undefined) {
    content = (
      <>
        <UserIcon className="size-5 shrink-0" />
        <span data-testid="account-pending" className="h-3 w-16 animate-pulse rounded-full bg-white/15" />
      </>
    );
  } else if (status === null) {
    content = (
      <>
        <UserIcon className="size-5 shrink-0" />
        <span className="flex flex-col leading-tight">
          <span className="text-[13px] font-semibold">{t("shell.signIn")}</span>
          <span className="text-[11px] text-white/55">{t("shell.signInHint")}</span>
        </span>
      </>
    );
  } else {
    const minutes = planMinutes(status);
    content = (
      <>
        <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-logo-primary text-sm font-bold text-white">
          {status.email.charAt(0).toUpperCase()}
        </span>
        <span className="flex flex-col leading-tight">
          <span className="font-mono text-[15px] font-bold">{t("shell.minutes", { count: minutes.left })}</span>
          <span className="text-[11px] text-white/55">{t(minutes.pro ? "shell.proLeft" : "shell.freeLeft")}</span>
        </span>
      </>
    );
  }

  return (
    <button
      type="button"
      title={t("sidebar.account")}
      aria-pressed={active}
      onClick={onClick}
      className={`flex h-full shrink-0 items-center gap-2.5 rounded-[20px] px-4 text-start text-white transition-colors ${
        active ? "bg-frame-raised-hover ring-1 ring-logo-primary/60" : "bg-frame-raised hover:bg-frame-raised-hover"
      }`}
    >
      {content}
    </button>
  );
}
