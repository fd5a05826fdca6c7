import { celsiusMessage } from './navigation';

// The numeric pad's rules, apart from its keys on screen: what each key does to the
// text, and the message a text gets for the kind of value being entered.

export const MAX_LENGTH = 24;
export const MAX_LENGTH_MESSAGE = 'Maximum 24 characters allowed';
export type PadKey = '0' | '1' | '2' | '3' | '4' | '5' | '6' | '7' | '8' | '9' | '.' | '-';
export type PadType = 'ip' | 'gateway' | 'netmask' | 'dns' | 'port';

export interface PadRules {
  min?: number;
  max?: number;
  unit?: string;
  temperatureUnit?: 'F' | 'C';
  validation?: { mustBe: 'greaterThan' | 'lessThan'; difference?: number; errorMessage?: string };
  compareValue?: number | string;
  validate?: (value: string) => string;
  type?: PadType;
  networkingMode?: boolean;
  existingValues?: readonly string[];
  editIndex?: number;
  disableDecimal?: boolean;
  disableNegative?: boolean;
}

/** The text after a key, and a message when the key was refused. */
export function pressKey(text: string, key: PadKey, rules: PadRules): { text: string; refused?: string } {
  if (text.length >= MAX_LENGTH && key !== '-') return { text, refused: MAX_LENGTH_MESSAGE };
  if (key === '.') {
    if (rules.disableDecimal) return { text };
    if (rules.networkingMode || !text.includes('.')) return { text: text + '.' };
    return { text };
  }
  if (key === '-') {
    if (rules.disableNegative) return { text };
    return { text: text.startsWith('-') ? text.slice(1) : `-${text}` };
  }
  if (!rules.networkingMode && /\.\d{2,}$/.test(text))
    return { text, refused: 'Only two decimal places allowed.' };
  return { text: text + key };
}

const IP = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const HOST_LABEL = /^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$/;

function ipMessage(text: string): string {
  const parts = IP.exec(text);
  if (!parts) return 'Invalid IP format';
  return parts.slice(1).some((p) => Number(p) > 255) ? 'IP octets must be 0-255' : '';
}

function hostName(text: string) {
  const name = text.endsWith('.') ? text.slice(0, -1) : text;
  return text.length <= 253 && name !== '' && name.split('.').every((label) => HOST_LABEL.test(label));
}

const round3 = (n: number) => Math.round(n * 1000) / 1000;

function numberMessage(text: string, rules: PadRules): string {
  const unit = rules.unit ?? '';
  if (text === '' || text === '-') return '';
  const value = text.includes('.') ? Number.parseFloat(text) : Number.parseInt(text, 10);
  if (Number.isNaN(value)) return '';
  const max = rules.max ?? Infinity;
  const min = rules.min ?? -Infinity;
  if (value > max) return `Input must be less than or equal to ${max}${unit}`;
  if (value < min) return `Input must be greater than or equal to ${min}${unit}`;
  const compare = Number(rules.compareValue);
  if (
    rules.validation &&
    rules.compareValue !== undefined &&
    rules.compareValue !== '' &&
    Number.isFinite(compare)
  ) {
    const difference = rules.validation.difference ?? 0;
    const v = round3(value);
    if (rules.validation.mustBe === 'greaterThan') {
      const limit = round3(compare + difference);
      if (v < limit) {
        return `${rules.validation.errorMessage ?? `Input must be at least ${limit}${unit}`} (>${compare}${unit})`;
      }
    } else {
      const limit = round3(compare - difference);
      if (v > limit) {
        return `${rules.validation.errorMessage ?? `Input must be at most ${limit}${unit}`} (<${compare}${unit})`;
      }
    }
  }
  return '';
}

function rawMessage(text: string, rules: PadRules): string {
  if (rules.validate) return rules.validate(text);
  switch (rules.type) {
    case 'ip':
      return ipMessage(text);
    case 'gateway': {
      const ip = ipMessage(text);
      if (ip) return ip;
      if (rules.compareValue !== undefined && text === String(rules.compareValue)) {
        return 'Gateway cannot be the same as device IP';
      }
      const last = text.split('.')[3];
      if (last === '255') return 'Gateway cannot be a broadcast address (.255)';
      if (Number(last) === 0) return 'Gateway cannot be a network address (.0)';
      return '';
    }
    case 'netmask':
      if (rules.networkingMode) {
        if (!/^\d{1,2}$/.test(text)) return 'Netmask must be in CIDR notation (0-32)';
        return Number(text) > 32 ? 'CIDR must be 0-32' : '';
      }
      break;
    case 'dns': {
      if (text === '') return 'DNS address required';
      if (/^\d+\.\d+\.\d+\.\d+$/.test(text)) {
        if (text.split('.').some((p) => Number(p) > 255)) return 'IP octets must be 0-255';
      } else if (!hostName(text)) {
        return 'Invalid DNS address (must be IPv4 or valid hostname)';
      }
      const own = text.trim().toLowerCase();
      const duplicate = (rules.existingValues ?? []).some(
        (other, i) => i !== rules.editIndex && other.trim().toLowerCase() === own,
      );
      return duplicate ? 'Duplicate DNS address' : '';
    }
    case 'port':
      if (!/^\d{1,5}$/.test(text)) return 'Port must be a whole, non negative number between 1 and 65535';
      return Number(text) < 1 || Number(text) > 65535 ? 'Port must be 1-65535' : '';
  }
  if (rules.networkingMode) return '';
  return numberMessage(text, rules);
}

/** The message a text gets, in the user's temperature unit; empty when it is valid. */
export const checkText = (text: string, rules: PadRules) =>
  celsiusMessage(rawMessage(text, rules), rules.temperatureUnit ?? 'F');

export const canSave = (text: string, message: string) =>
  !message && text !== '' && text !== '.' && text !== '-';

/** A CIDR prefix length as a dotted mask: 24 reads 255.255.255.0. */
export function cidrToMask(bits: number): string {
  const mask = bits <= 0 ? 0 : (0xffffffff << (32 - Math.min(32, bits))) >>> 0;
  return [24, 16, 8, 0].map((shift) => (mask >>> shift) & 255).join('.');
}

/** The text the pad starts with: a number's text, nothing for anything else. */
export function initialText(value: unknown): string {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return value.trim();
  return '';
}

/** The text handed back on save: netmasks in networking mode become dotted masks. */
export const savedText = (text: string, rules: PadRules) =>
  rules.type === 'netmask' && rules.networkingMode ? cidrToMask(Number(text)) : text;
