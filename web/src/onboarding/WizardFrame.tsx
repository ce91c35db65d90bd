import type { ReactNode } from "react";
import fox from "../assets/fox.png";
import { Button } from "../components/Button";

export type WizardStep = "consent" | "account" | "try" | "finish";

/** The wizard's steps in the order of its progress dots. */
export const WIZARD_STEPS: readonly WizardStep[] = ["consent", "account", "try", "finish"];

function ProgressDots({ step }: { step: WizardStep }) {
  const current = WIZARD_STEPS.indexOf(step);
  return (
    <ol className="flex items-center gap-1.5" aria-label={`${current + 1} / ${WIZARD_STEPS.length}`}>
      {WIZARD_STEPS.map((name, index) => {
        const look = index === current ? "w-6 bg-white" : index < current ? "w-1.5 bg-white/60" : "w-1.5 bg-white/20";
        const position = index === current ? "current" : index < current ? "passed" : "ahead";
        return <li key={name} data-dot={name} data-position={position} className={`h-1.5 rounded-full transition-all ${look}`} />;
      })}
    </ol>
  );
}

/** The full-window frame of the wizard's steps: the product image, the progress dots and a card. */
export function WizardFrame({ step, children }: { step: WizardStep | null; children: ReactNode }) {
  return (
    <main data-wizard-step={step ?? "none"} className="min-h-screen overflow-y-auto bg-frame px-6 py-10">
      <div className="mx-auto flex max-w-[640px] flex-col items-center gap-5">
        <div className="flex items-center gap-4">
          <img src={fox} alt="" draggable={false} className="size-11 rounded-xl" />
          {step && <ProgressDots step={step} />}
        </div>
        <section className="w-full rounded-[28px] bg-background p-7 text-text">{children}</section>
      </div>
    </main>
  );
}

/** A step's title with an optional subtitle in the muted text colour. */
export function StepTitle({ title, subtitle }: { title: ReactNode; subtitle?: ReactNode }) {
  return (
    <header className="mb-5 flex flex-col gap-1.5">
      <h1 className="text-[26px] font-semibold leading-tight">{title}</h1>
      {subtitle && <p className="text-sm text-text/60">{subtitle}</p>}
    </header>
  );
}

export interface StepButtonsProps {
  primary: ReactNode;
  onPrimary: () => void;
  primaryDisabled?: boolean;
  secondary?: ReactNode;
  onSecondary?: () => void;
}

/** The step's buttons at the bottom right: an optional quiet one, then the primary pill. */
export function StepButtons({ primary, onPrimary, primaryDisabled = false, secondary, onSecondary }: StepButtonsProps) {
  return (
    <div className="mt-6 flex items-center justify-end gap-2">
      {secondary && (
        <Button variant="ghost" onClick={onSecondary}>
          {secondary}
        </Button>
      )}
      <Button onClick={onPrimary} disabled={primaryDisabled} className="px-6">
        {primary}
      </Button>
    </div>
  );
}
