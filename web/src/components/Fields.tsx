import type { InputHTMLAttributes, ReactNode, TextareaHTMLAttributes } from "react";

const field =
  "w-full rounded-lg border border-mid-gray/30 bg-surface-strong text-sm text-text placeholder:text-text/40 focus:border-logo-primary focus:outline-none disabled:cursor-not-allowed disabled:opacity-50";

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  variant?: "default" | "compact";
}

export function TextInput({ variant = "default", className = "", ...rest }: TextInputProps) {
  return <input className={`${field} ${variant === "compact" ? "px-2 py-1" : "px-3 py-2"} ${className}`} {...rest} />;
}

export interface TextAreaProps extends TextareaHTMLAttributes<HTMLTextAreaElement> {
  variant?: "default" | "compact";
}

export function TextArea({ variant = "default", className = "", ...rest }: TextAreaProps) {
  return (
    <textarea
      className={`${field} resize-y ${variant === "compact" ? "min-h-[80px] px-2 py-1" : "min-h-[100px] px-3 py-2"} ${className}`}
      {...rest}
    />
  );
}

export interface ResetButtonProps {
  onClick: () => void;
  disabled?: boolean;
  ariaLabel: string;
  children?: ReactNode;
}

/** A small icon button that puts a setting back to its default. */
export function ResetButton({ onClick, disabled = false, ariaLabel, children }: ResetButtonProps) {
  return (
    <button
      type="button"
      aria-label={ariaLabel}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-7 items-center justify-center rounded-md text-text/60 hover:bg-mid-gray/15 hover:text-text disabled:cursor-not-allowed disabled:opacity-40"
    >
      {children ?? (
        <svg viewBox="0 0 24 24" className="size-4" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden="true">
          <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
          <path d="M3 3v5h5" />
        </svg>
      )}
    </button>
  );
}

export interface SectionCardProps {
  title?: ReactNode;
  description?: ReactNode;
  children: ReactNode;
}

/** A rounded card whose rows sit in an inner panel separated by hairlines. */
export function SectionCard({ title, description, children }: SectionCardProps) {
  return (
    <section className="flex flex-col gap-2">
      {(title || description) && (
        <header className="px-1">
          {title && <h2 className="text-sm font-semibold">{title}</h2>}
          {description && <p className="text-xs text-text/60">{description}</p>}
        </header>
      )}
      <div className="divide-y divide-mid-gray/15 overflow-hidden rounded-xl border border-mid-gray/20 bg-surface-strong">
        {children}
      </div>
    </section>
  );
}
