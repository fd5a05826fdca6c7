import { describe, expect, it } from 'vitest';
import { parseLocalDateTime } from '../src/utils/local-date-time';

describe('parseLocalDateTime', () => {
  it.each([
    ['2024-05-01 13:45:10', new Date(2024, 4, 1, 13, 45, 10).getTime()],
    ['2024-05-01T13:45', new Date(2024, 4, 1, 13, 45).getTime()],
    ['2024-05-01 13:45:10.5', new Date(2024, 4, 1, 13, 45, 10, 500).getTime()],
    ['2024-05-01', new Date(2024, 4, 1).getTime()],
  ])('reads %s as local time', (text, expected) => {
    expect(parseLocalDateTime(text)).toBe(expected);
  });

  it.each(['2023-02-30 00:00', '2024-13-01', '2024-05-01 24:00', '05/01/2024 13:45', '', '2024-05-01Z'])(
    'refuses %j',
    (text) => {
      expect(parseLocalDateTime(text)).toBeNaN();
    },
  );
});
