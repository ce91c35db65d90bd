/** The share of `used` in `total` as a percentage from 0 to 100; 0 when nothing is granted. */
export function usagePercent(used: number, total: number): number {
  return total > 0 ? Math.min(100, (used / total) * 100) : 0;
}

/** A thin bar filled to the used share; red from 90 % up. */
export function UsageBar({ used, total }: { used: number; total: number }) {
  const percent = usagePercent(used, total);
  return (
    <div data-usage-bar className="h-2 w-full overflow-hidden rounded-full bg-mid-gray/20">
      <div
        data-fill
        className={`h-full rounded-full ${percent >= 90 ? "bg-error" : "bg-logo-primary"}`}
        style={{ width: `${percent}%` }}
      />
    </div>
  );
}
