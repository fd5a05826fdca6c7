import { cidrToMask } from './numpad-rules';

// The unit's IP networking as the network pages edit it: the configuration record of
// "Corvane/IP", what counts as a change, how the DNS list and netmask are shown, and the
// checks of the BBMD address and port.

export interface NetworkConfig {
  dhcp: boolean;
  dns: string[];
  gateway: string;
  ip: string;
  mac: string;
  netmask: string;
}

export const DEFAULT_NETWORK: NetworkConfig = {
  dhcp: true,
  dns: [],
  gateway: '',
  ip: '',
  mac: '',
  netmask: '',
};

const textField = (v: unknown) =>
  typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v);

/** The record of a unit value (JSON text or object); null when it is not one. */
export function parseNetworkConfig(value: unknown): NetworkConfig | null {
  let record: unknown = value;
  if (typeof value === 'string') {
    try {
      record = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof record !== 'object' || record === null || Array.isArray(record)) return null;
  const r = record as Record<string, unknown>;
  return {
    dhcp: r.dhcp === true || r.dhcp === 'true',
    dns: Array.isArray(r.dns) ? r.dns.map(textField) : [],
    gateway: textField(r.gateway),
    ip: textField(r.ip),
    mac: textField(r.mac),
    netmask: textField(r.netmask),
  };
}

export const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

export const sameNetwork = (a: NetworkConfig, b: NetworkConfig) =>
  a.dhcp === b.dhcp &&
  sameList(a.dns, b.dns) &&
  a.gateway === b.gateway &&
  a.ip === b.ip &&
  a.mac === b.mac &&
  a.netmask === b.netmask;

/** The DNS field: the first three servers, and how many more. */
export function dnsSummary(dns: readonly string[]): string {
  if (dns.length === 0) return 'Add DNS';
  const shown = dns.slice(0, 3).join(', ');
  return dns.length > 3 ? `${shown} + ${dns.length - 3} more` : shown;
}

/** A netmask stored as CIDR (one or two digits) is shown as a dotted mask. */
export function dottedMask(netmask: string): string {
  if (/^\d{1,2}$/.test(netmask) && Number(netmask) <= 32) return cidrToMask(Number(netmask));
  return netmask;
}

/** The pad's check of a BBMD address: four dotted parts of 1 to 3 digits, each 0-255. */
export function bbmdAddressMessage(text: string): string {
  const parts = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
  if (!parts) return 'Invalid IP format';
  return parts.slice(1).some((p) => Number(p) > 255) ? 'IP octets must be 0-255' : '';
}

/** The pad's check of a port: 1 to 5 digits within 1-65535. */
export function bbmdPortMessage(text: string): string {
  if (!/^\d{1,5}$/.test(text)) return 'Port must be a whole, non negative number between 1 and 65535';
  const n = Number(text);
  return n < 1 || n > 65535 ? 'Port must be 1-65535' : '';
}

const OCTET = /^(0|[1-9]\d{0,2})$/;

/** An address fit to save: four parts, each "0" or without a leading zero, at most 255. */
export const bbmdAddressSavable = (text: string) => {
  const parts = text.split('.');
  return parts.length === 4 && parts.every((p) => OCTET.test(p) && Number(p) <= 255);
};

/** A port fit to save: 1 to 5 digits without a leading zero, within 1-65535. */
export const bbmdPortSavable = (text: string) =>
  /^[1-9]\d{0,4}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;

/** A unit's text value without its surrounding JSON quotes. */
export const unquoted = (value: unknown) => {
  const s = value === undefined || value === null ? '' : String(value);
  return s.length >= 2 && s.startsWith('"') && s.endsWith('"') ? s.slice(1, -1) : s;
};
