// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import {
  clearDeviceMetadata,
  nicknameKey,
  storeNickname,
  subscribeStoredNickname,
  unitDisplayName,
  unitPosition,
} from '../src/lib/devices/metadata';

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

  it("tells a unit's listeners of its nickname's writes in this window and in others, and no one else's", () => {
    const heard: string[] = [];
    const off = subscribeStoredNickname('u2', () => heard.push('u2'));
    const offOther = subscribeStoredNickname('u3', () => heard.push('u3'));
    storeNickname('u2', 'Rooftop Unit 2');
    clearDeviceMetadata('u2', true);
    clearDeviceMetadata('u2');
    // Another window's writes arrive as storage events; a null key is storage cleared.
    const fromOther = (key: string | null) => window.dispatchEvent(new StorageEvent('storage', { key }));
    fromOther(nicknameKey('u2'));
    fromOther('device:u2:version');
    fromOther(null);
    expect(heard).toEqual(['u2', 'u2', 'u2', 'u2', 'u3']);
    off();
    storeNickname('u2', 'Again');
    fromOther(nicknameKey('u2'));
    expect(heard).toHaveLength(5);
    offOther();
  });
});
