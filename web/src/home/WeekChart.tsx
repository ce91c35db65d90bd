import type { DayBar } from "./homeFigures";
import { CHART, weekChartLayout } from "./homeFigures";

/** One bar per day over a faint track, today in the UI colour, the peak tagged, the average dashed. */
export function WeekChart({ days }: { days: DayBar[] }) {
  const layout = weekChartLayout(days.map((d) => d.count));
  return (
    <div className="relative" style={{ height: CHART.height, paddingTop: CHART.height - CHART.labelBand - CHART.track }}>
      {layout.averageLine !== null && (
        <div
          data-average-line
          className="pointer-events-none absolute inset-x-0 border-t border-dashed border-text/25"
          style={{ bottom: layout.averageLine }}
        />
      )}
      <div className="flex h-full gap-2.5">
        {days.map((day, i) => (
          <div key={i} className="flex min-w-0 flex-1 flex-col items-center gap-2" data-day={i}>
            <div className="relative w-full flex-1 rounded-[14px] bg-mid-gray/10">
              <div
                data-bar
                className={`absolute inset-x-0 bottom-0 rounded-[14px] transition-[height] duration-500 ${
                  day.today ? "bg-background-ui" : "bg-accent-orange"
                }`}
                style={{ height: layout.bars[i] === 0 ? 0 : `max(${layout.bars[i]}%, ${CHART.minBar}px)` }}
              />
              {layout.peak === i && (
                <span
                  data-peak
                  className="absolute left-1/2 -translate-x-1/2 rounded-md bg-frame-raised px-1.5 py-0.5 font-mono text-[11px] leading-none font-bold text-white"
                  style={{ bottom: `calc(${layout.bars[i]}% + ${CHART.tagLift}px)` }}
                >
                  {day.count}
                </span>
              )}
            </div>
            <span className={`text-[12px] leading-[18px] ${day.today ? "font-bold text-text" : "text-text/50"}`}>
              {day.label}
            </span>
          </div>
        ))}
      </div>
    </div>
  );
}
