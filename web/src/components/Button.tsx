import type { ButtonHTMLAttributes } from "react";

export type ButtonVariant = "primary" | "primary-soft" | "secondary" | "warning" | "danger" | "danger-ghost" | "ghost";
export type ButtonSize = "sm" | "md" | "lg";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-logo-primary text-white hover:bg-logo-primary/90",
  "primary-soft": "bg-logo-primary/15 text-logo-primary hover:bg-logo-primary/25",
  secondary: "border border-mid-gray/30 bg-surface-strong text-text hover:bg-surface",
  warning: "bg-warning text-white hover:bg-warning/90",
  danger: "bg-error text-white hover:bg-error/90",
  "danger-ghost": "text-error hover:bg-error/10",
  ghost: "text-text hover:bg-mid-gray/15",
};

const sizes: Record<ButtonSize, string> = {
  sm: "h-7 px-3 text-xs",
  md: "h-9 px-4 text-sm",
  lg: "h-11 px-6 text-base",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "primary", size = "md", className = "", type = "button", ...rest }: ButtonProps) {
  return (
    <button
      type={type}
      className={`inline-flex items-center justify-center gap-1.5 rounded-full font-medium transition-colors disabled:cursor-not-allowed disabled:opacity-50 ${variants[variant]} ${sizes[size]} ${className}`}
      {...rest}
    />
  );
}
