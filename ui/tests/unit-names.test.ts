// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { storeNickname, unitDisplayName, unitPosition } from '../src/lib/devices/metadata';

describe('one name per unit', () => {
  afterEach(() => localStorage.clear());

  it('takes the unit nickname, then the saved names, then its position among all units', () => {
    const unit = { id: 'u2', name: 'Unit B', last_known_name: ' ', last_known_nickname: 'null' };
    expect(unitDisplayName(unit, 1)).toBe('Unit B');
    expect(unitDisplayName({ ...unit, last_known_name: 'RTU-2' }, 1)).toBe('RTU-2');
    expect(unitDisplayName({ ...unit, last_known_nickname: 'East Wing' }, 1)).toBe('East Wing');
    storeNickname('u2', 'Rooftop Unit 2');
    expect(unitDisplayName(unit, 1)).toBe('Rooftop Unit 2');
    expect(unitDisplayName({ id: 'u9', name: '' }, 4)).toBe('Untitled 5');

    const groups = [{ devices: [{ id: 'u1' }, { id: 'u2' }] }, { devices: [{ id: 'u3' }, { id: 'u2' }] }];
    expect(unitPosition(groups, 'u3')).toBe(2);
    expect(unitPosition(groups, 'u2')).toBe(3);
    expect(unitPosition(groups, 'gone')).toBe(0);
  });
});
