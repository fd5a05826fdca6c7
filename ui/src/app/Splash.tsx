import { useEffect, useMemo, useState } from 'react';
import { emitPageEvent, listen, readPayload } from '../lib/bridge';
import { fetchGroups } from '../lib/groups/groups-commands';
import { Logo } from './title-bar/Logo';
import './splash.css';

// Shown until the first unit connects: logo, a tagline and a spinner fade in; the first
// connection fades the splash out and announces "splash:complete". The spinner turns only
// while a saved unit may connect: with none saved nothing is awaited, and the splash stays
// still until the root hides it.

const TAGLINES = [
  'Connecting to your units…',
  'Warming up the coils…',
  'Checking the airflow…',
  'Reading the setpoints…',
  'Listening for your equipment…',
  'Balancing the building…',
  'Gathering live values…',
  'Getting everything comfortable…',
];

export const SPLASH_FADE_OUT_MS = 500;

export function Splash() {
  const tagline = useMemo(() => TAGLINES[Math.floor(Math.random() * TAGLINES.length)], []);
  const [leaving, setLeaving] = useState(false);
  const [awaiting, setAwaiting] = useState(true);

  useEffect(() => {
    let gone = false;
    fetchGroups().then(
      (groups) => !gone && setAwaiting(groups.some((g) => g.devices.length > 0)),
      () => {},
    );
    return () => {
      gone = true;
    };
  }, []);

  useEffect(() => {
    let off: (() => void) | undefined;
    let gone = false;
    listen('device_connected', (event) => {
      try {
        if (readPayload<{ connected?: unknown }>(event.payload)?.connected === true) setLeaving(true);
      } catch {
        // A malformed event says nothing about a connection.
      }
    }).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);

  useEffect(() => {
    if (!leaving) return;
    const timer = setTimeout(() => emitPageEvent('splash:complete'), SPLASH_FADE_OUT_MS);
    return () => clearTimeout(timer);
  }, [leaving]);

  return (
    <div className={`splash-screen${leaving ? ' splash-leaving' : ''}`} role="status" aria-label="Starting">
      <div className="splash-logo">
        <Logo className="ulvo-logo" />
      </div>
      <p className="splash-tagline font-18-medium">{tagline}</p>
      {awaiting && (
        <div className="splash-spinner">
          <div className="aurora-spinner" />
        </div>
      )}
    </div>
  );
}
