import type { ReactNode } from "react";

export type BadgeVariant = "primary" | "success" | "secondary";

const variants: Record<BadgeVariant, string> = {
  primary: "bg-logo-primary/15 text-logo-primary",
  success: "bg-green-500/15 text-green-700",
  secondary: "bg-mid-gray/15 text-text/70",
};

export function Badge({ variant = "primary", children }: { variant?: BadgeVariant; children: ReactNode }) {
  return <span className={`inline-flex items-center rounded-full px-2 py-0.5 text-xs font-medium ${variants[variant]}`}>{children}</span>;
}
