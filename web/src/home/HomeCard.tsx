import type { ReactNode } from "react";
import { OutlineIcon } from "../components/OutlineIcon";

export function HomeCard({
  title,
  subtitle,
  action,
  dark = false,
  className = "",
  children,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  action?: ReactNode;
  dark?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section
      className={`relative flex min-w-0 flex-col gap-3 overflow-hidden rounded-[26px] p-5 ${
        dark ? "bg-frame-raised text-white" : "bg-surface text-text"
      } ${className}`}
      style={
        dark
          ? { backgroundImage: "radial-gradient(130% 110% at top right, rgba(218, 88, 147, 0.32), transparent 58%)" }
          : undefined
      }
    >
      <div className="flex items-start justify-between gap-3">
        <div className="min-w-0">
          <h2 className="text-[17px] font-semibold leading-snug">{title}</h2>
          {subtitle && <p className={`text-[12.5px] ${dark ? "text-white/60" : "text-text/55"}`}>{subtitle}</p>}
        </div>
        {action}
      </div>
      {children}
    </section>
  );
}

/** A big figure in monospace with its unit beside it. */
export function BigFigure({ value, unit }: { value: string; unit: string }) {
  return (
    <p className="flex items-baseline gap-1.5">
      <span className="font-mono text-[40px] leading-none font-bold tracking-[-0.03em]">{value}</span>
      <span className="text-[15px]">{unit}</span>
    </p>
  );
}

/** A 44 px round button with an up-right arrow, named by its label. */
export function CardArrowButton({ label, light = false, onClick }: { label: string; light?: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={onClick}
      className={`inline-flex size-11 shrink-0 items-center justify-center rounded-full transition-colors ${
        light ? "bg-white/10 text-white hover:bg-white/20" : "bg-surface-strong text-text hover:bg-mid-gray/20"
      }`}
    >
      <OutlineIcon className="size-4">
        <path d="M7 17 17 7M8 7h9v9" />
      </OutlineIcon>
    </button>
  );
}

export function KeyCap({ label }: { label: string }) {
  return (
    <kbd className="inline-flex min-w-6 items-center justify-center rounded-[8px] border border-text/10 bg-surface-strong px-1.5 py-0.5 font-mono text-[12px] font-bold text-text shadow-[0_2px_0_rgba(0,0,0,0.08)]">
      {label}
    </kbd>
  );
}
