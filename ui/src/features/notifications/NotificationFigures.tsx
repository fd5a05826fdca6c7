import { HourBars } from '../../components/charts/HourBars';
import { Icon } from '../../components/icons/Icon';
import { TYPE_COLOURS, nameColour, peakHour, peakHourText, type KeyFigures } from './notification-lists';

// The key figures and the three small charts of the Notifications page.

const DAY_COLOUR = 'hsl(210, 60%, 50%)';

function Ranked({
  entries,
  colour,
  empty,
}: {
  entries: { label: string; value: number }[];
  colour: (label: string) => string;
  empty: string;
}) {
  if (!entries.length) return <p className="chart-empty font-12-regular">{empty}</p>;
  return (
    <ol className="ranked-list">
      {entries.map((entry, n) => (
        <li key={entry.label} className="ranked-entry font-12-medium">
          <span className="ranked-rank">#{n + 1}</span>
          <span className="ranked-label" style={{ color: colour(entry.label) }} title={entry.label}>
            {entry.label}
          </span>
          <span className="ranked-value">{entry.value}</span>
        </li>
      ))}
    </ol>
  );
}

export function NotificationFigures({
  figures,
  unitScope,
  hour24,
  tooltips,
}: {
  figures: KeyFigures;
  unitScope: boolean;
  hour24: boolean;
  tooltips: boolean;
}) {
  const peak = figures.total ? peakHourText(peakHour(figures.hours), hour24, figures.fromPage) : 'N/A';
  const levelCount = (level: string) => figures.levels[level] ?? 0;
  return (
    <>
      <div className="figure-cards">
        <section className="figure-card" aria-label="Total Notifications">
          <h3 className="font-12-medium">Total Notifications</h3>
          <div className="figure-levels font-14-semibold">
            {(['Alarm', 'Fault', 'Warning'] as const).map((level, n) => (
              <span key={level} className={`figure-level alarm-level-${level.toLowerCase()}`}>
                {n > 0 && <span className="figure-separator">|</span>}
                <Icon name="alert" title={level} color={TYPE_COLOURS[level]} width={14} height={14} />
                {levelCount(level)}
              </span>
            ))}
          </div>
          <p className="font-12-regular">Total: {figures.total.toLocaleString()}</p>
        </section>
        <section className="figure-card" aria-label="Peak Alert Hour">
          <h3 className="font-12-medium">Peak Alert Hour</h3>
          <p className="font-18-semibold">{peak}</p>
        </section>
        <section className="figure-card" aria-label="Most Common Alert">
          <h3 className="font-12-medium">Most Common Alert</h3>
          <p className="font-16-semibold">{figures.names[0]?.label ?? 'N/A'}</p>
        </section>
        <section
          className="figure-card"
          aria-label={unitScope ? 'Most Critical Day' : 'Most Critical Device'}
        >
          <h3 className="font-12-medium">{unitScope ? 'Most Critical Day' : 'Most Critical Device'}</h3>
          <p className="font-16-semibold">
            {unitScope ? (figures.days[0]?.label ?? 'N/A') : figures.criticalDevice}
          </p>
        </section>
      </div>
      <div className="figure-charts">
        <section
          className="figure-chart"
          aria-label={unitScope ? 'Most Critical Days' : 'Most Critical Devices'}
        >
          <h3 className="font-14-semibold">{unitScope ? 'Most Critical Days' : 'Most Critical Devices'}</h3>
          <Ranked
            entries={unitScope ? figures.days : figures.devices}
            colour={(label) => (unitScope ? DAY_COLOUR : nameColour(label))}
            empty="No data available"
          />
        </section>
        <section
          className="figure-chart"
          aria-label={unitScope ? 'Daily Alert Pattern' : 'System-Wide Activity by Hour'}
        >
          <h3 className="font-14-semibold">
            {unitScope ? 'Daily Alert Pattern' : 'System-Wide Activity by Hour'}
          </h3>
          <HourBars hours={figures.hours} hour24={hour24} tooltips={tooltips} unitWord="alert" />
        </section>
        <section className="figure-chart" aria-label="Most Common Alerts">
          <h3 className="font-14-semibold">Most Common Alerts</h3>
          <Ranked entries={figures.names} colour={nameColour} empty="No alerts to display" />
        </section>
      </div>
    </>
  );
}
