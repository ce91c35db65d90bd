import type { Ref } from "react";

export interface BindingBoxProps {
  ref?: Ref<HTMLButtonElement>;
  capturing: boolean;
  text: string;
  onClick?: () => void;
  disabled?: boolean;
}

/** The box that shows a shortcut and starts recording a new one when clicked. */
export function BindingBox({ ref, capturing, text, onClick, disabled = false }: BindingBoxProps) {
  return (
    <button
      ref={ref}
      type="button"
      data-binding-box=""
      data-capturing={capturing || undefined}
      disabled={disabled}
      onClick={onClick}
      className={`min-w-32 rounded-lg border px-3 py-1.5 text-center font-mono text-sm transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${
        capturing
          ? "border-logo-primary bg-logo-primary/10 text-logo-primary"
          : "border-mid-gray/30 bg-surface hover:border-logo-primary/60"
      }`}
    >
      {text}
    </button>
  );
}
