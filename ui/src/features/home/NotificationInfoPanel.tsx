import { Icon } from '../../components/icons/Icon';
import type { PanelAlarm } from '../../hooks/notification-panel';
import { alarmDescription, alarmTimes } from './alarm-time';

// The side panel with one alarm's details, opened from the notifications page.
export function NotificationInfoPanel({ alarm, onClose }: { alarm: PanelAlarm; onClose: () => void }) {
  const times = alarmTimes(alarm.timeRaised);
  const level = alarm.level.toLowerCase();
  return (
    <aside className="panel-notification-info" aria-label="Notification Info">
      <header className="panel-header">
        <h2 className="font-18-semibold">Notification Info</h2>
        <button type="button" className="panel-close" title="Close" aria-label="Close" onClick={onClose}>
          <Icon name="close" width={16} height={16} />
        </button>
      </header>
      <div className={`alarm-name alarm-level-${level}`}>
        <Icon name="alert" title={alarm.level} />
        <span className="font-16-semibold">{alarm.name}</span>
      </div>
      {alarm.ackReq && (
        <span className="alarm-ack-badge font-12-semibold">Acknowledgement Required to Clear</span>
      )}
      <dl className="alarm-times">
        {times.kind === 'historical' ? (
          <>
            <dt>Set Time:</dt>
            <dd>{times.set}</dd>
            {times.reset && (
              <>
                <dt>Reset Time:</dt>
                <dd>{times.reset}</dd>
              </>
            )}
          </>
        ) : (
          <>
            <dt>Start Time:</dt>
            <dd>{times.text}</dd>
          </>
        )}
      </dl>
      <div className="alarm-description">
        {alarmDescription(alarm.name, alarm.displayString)
          .split('\n')
          .map((line, n) => (
            <p key={n}>{line}</p>
          ))}
      </div>
    </aside>
  );
}
