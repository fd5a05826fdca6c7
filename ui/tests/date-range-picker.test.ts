// @vitest-environment jsdom
import './support/jsdom-shims';
import { afterEach, describe, expect, it } from 'vitest';
import { useState } from 'react';
import { DateRangePicker } from '../src/components/date-range/DateRangePicker';
import { DateRangePicker as TrendRangePicker } from '../src/features/trend/DateRangePicker';
import type { DateRange } from '../src/features/trend/date-range';
import { EMPTY_RANGE, type DayRange } from '../src/utils/calendar-days';
import { button, click, press, type } from './support/dom';
import { h, render } from './support/render';

// The log pages' date filter as a user drives it: the month it opens on, keyboard moves
// that jump over days without entries, and the range handed to the page.

const AVAILABLE = ['2025-03-03', '2025-03-05', '2025-03-10', '2025-04-01'];

function mount(initial: DayRange = EMPTY_RANGE) {
  const applied: DayRange[] = [];
  function Host() {
    const [range, setRange] = useState(initial);
    return h(DateRangePicker, {
      value: range,
      availableDays: AVAILABLE,
      onChange: (r: DayRange) => {
        applied.push(r);
        setRange(r);
      },
    });
  }
  return { applied, view: render(h(Host)) };
}

const heading = () => document.querySelector('.date-range-header span')?.textContent;
const focusedDay = () => (document.activeElement as HTMLElement | null)?.getAttribute('aria-label');

afterEach(() => document.body.replaceChildren());

describe('date range picker', () => {
  it('opens on the last available month and moves by keys over unavailable days only', () => {
    mount();
    click(button('Date range: All dates'));
    expect([heading(), focusedDay()]).toEqual(['April 2025', 'April 1, 2025']);
    expect(button('April 2, 2025').disabled).toBe(true);
    const moves: [string, string, string][] = [
      // Back one day onto 31 March: nothing until the 10th; the month follows.
      ['ArrowLeft', 'March 10, 2025', 'March 2025'],
      ['ArrowUp', 'March 3, 2025', 'March 2025'],
      ['ArrowRight', 'March 5, 2025', 'March 2025'],
      // Home is Sunday the 2nd: the next available day forward.
      ['Home', 'March 3, 2025', 'March 2025'],
      // End is Saturday the 8th: the next available day backward.
      ['End', 'March 5, 2025', 'March 2025'],
      // A week on is the 12th: forward into April.
      ['ArrowDown', 'April 1, 2025', 'April 2025'],
    ];
    for (const [key, day, month] of moves) {
      press(document.activeElement!, key);
      expect([key, focusedDay(), heading()]).toEqual([key, day, month]);
    }
  });

  it('applies one day as a range of that day, a start and an end, and clears', () => {
    const { applied } = mount();
    click(button('Date range: All dates'));
    click(button('Previous month'));
    expect(button('Apply').disabled).toBe(true);
    click(button('March 10, 2025'));
    click(button('Apply'));
    const days = (r: DayRange) => [r.startDate?.getDate() ?? null, r.endDate?.getDate() ?? null];
    expect(days(applied[0])).toEqual([10, 10]);
    expect(button('Date range: Mar 10, 2025').getAttribute('aria-expanded')).toBe('false');

    click(button('Date range: Mar 10, 2025'));
    click(button('March 5, 2025'));
    // A start later than the second click turns round.
    click(button('March 3, 2025'));
    expect(button('March 5, 2025').getAttribute('aria-pressed')).toBe('true');
    click(button('Apply'));
    expect(days(applied[1])).toEqual([3, 5]);
    expect(button(/^Date range: /).textContent).toBe('Mar 3, 2025 - Mar 5, 2025');

    click(button(/^Date range: /));
    click(button('Clear'));
    expect(applied[2]).toEqual(EMPTY_RANGE);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(button('Date range: All dates')).toBeTruthy();
  });

  it('closes on Escape without applying', () => {
    const { applied } = mount();
    click(button('Date range: All dates'));
    press(document.activeElement!, 'Escape');
    expect([document.querySelector('[role="dialog"]'), applied]).toEqual([null, []]);
  });
});

describe('trend range picker', () => {
  it('shows "--:-- --" in an empty time field, offers Hour, Min and AM/PM, and applies a typed time', () => {
    const applied: DateRange[] = [];
    render(
      h(TrendRangePicker, {
        value: { start: null, end: null },
        availableDays: ['2025-03-05'],
        use24h: false,
        onChange: (r: DateRange) => applied.push(r),
      }),
    );
    click(button(/Select Date Range/));
    click(button('2025-03-05'));
    const start = document.querySelector<HTMLInputElement>('input[aria-label="Start Time"]')!;
    expect([start.value, start.placeholder]).toEqual(['12:00 AM', '--:-- --']);
    type(start, '');
    expect(start.value).toBe('');
    click(button('Open time selector', start.parentElement!));
    expect([...document.querySelectorAll('.time-selector-heading')].map((e) => e.textContent)).toEqual([
      'Hour',
      'Min',
      'AM/PM',
    ]);
    type(start, '8:05 am');
    press(start, 'Enter');
    click(button('Apply'));
    expect(applied.map((r) => r.start!.getHours() * 60 + r.start!.getMinutes())).toEqual([485]);
  });
});
