// A unit's software release as it announces it on "Corvane/version/app": parsing,
// ordering, the feature gates that depend on it and the write mode it implies.
// Versions order by their numbers ("1.10" comes after "1.2"), never as decimals.

export interface ParsedVersion {
  major: number;
  minor: number;
  patch?: number;
  prerelease?: string;
}

export type VersionRuleKind = 'minimum' | 'maximum' | 'exact';

export interface VersionRule {
  label: string;
  major: number;
  minor: number;
  kind: VersionRuleKind;
  allowPrerelease: boolean;
  includePatches?: readonly number[];
  excludePatches?: readonly number[];
}

export type VersionFeature = 'config' | 'audit' | 'users';

export const VERSION_GATES: Readonly<Record<VersionFeature, readonly VersionRule[]>> = {
  config: [{ label: '<= 1.3', major: 1, minor: 3, kind: 'maximum', allowPrerelease: true }],
  audit: [{ label: '1.2+', major: 1, minor: 2, kind: 'minimum', allowPrerelease: true }],
  users: [{ label: '1.3+', major: 1, minor: 3, kind: 'minimum', allowPrerelease: true }],
};

export type WriteMode = 'audit' | 'direct';

const VERSION_PATTERN = /^v?(\d+)\.(\d+)(?:\.(\d+))?(?:-([0-9A-Za-z.-]+))?(?:\+[0-9A-Za-z.-]+)?$/;

export function parseVersion(text: string | null | undefined): ParsedVersion | null {
  if (typeof text !== 'string') return null;
  const match = VERSION_PATTERN.exec(text.trim());
  if (!match) return null;
  const version: ParsedVersion = { major: Number(match[1]), minor: Number(match[2]) };
  if (match[3] !== undefined) version.patch = Number(match[3]);
  if (match[4] !== undefined) version.prerelease = match[4];
  return version;
}

/** Negative, zero or positive; a missing patch counts as 0 and the prerelease is ignored. */
export function compareVersions(a: ParsedVersion, b: ParsedVersion): number {
  return a.major - b.major || a.minor - b.minor || (a.patch ?? 0) - (b.patch ?? 0);
}

export type RuleOutcome = { ok: true } | { ok: false; reason: string };

export function checkRule(rule: VersionRule, version: ParsedVersion): RuleOutcome {
  const same = version.major === rule.major && version.minor === rule.minor;
  const d = version.major !== rule.major ? version.major - rule.major : version.minor - rule.minor;
  const target = `${rule.major}.${rule.minor}`;
  if (rule.kind === 'minimum' && d < 0) return { ok: false, reason: `Requires ${target} or higher` };
  if (rule.kind === 'maximum' && d > 0) return { ok: false, reason: `Requires version ${target} or lower` };
  if (rule.kind === 'exact' && d !== 0) return { ok: false, reason: `Requires version ${target}.*` };
  if (version.prerelease !== undefined && !rule.allowPrerelease) {
    return { ok: false, reason: 'Prerelease builds are not allowed' };
  }
  if (!same) return { ok: true };
  const { patch } = version;
  if (rule.includePatches?.length) {
    if (patch === undefined || rule.includePatches.includes(patch)) return { ok: true };
    return { ok: false, reason: `Patch ${patch} not in allowed set` };
  }
  if (patch !== undefined && rule.excludePatches?.includes(patch)) {
    return { ok: false, reason: `Excluded patch ${patch}` };
  }
  return { ok: true };
}

export interface GateResult {
  allowed: boolean;
  reasons: string[];
}

/** The application id travels with every question, but no rule depends on it yet. */
export function checkGate(
  feature: VersionFeature,
  versionText: string | null | undefined,
  _appId?: string | null,
): GateResult {
  const version = parseVersion(versionText);
  const rules = VERSION_GATES[feature] ?? [];
  if (!version) return { allowed: false, reasons: ['Unparsable version'] };
  if (rules.length === 0) return { allowed: false, reasons: ['No rule for this feature'] };
  const reasons: string[] = [];
  for (const rule of rules) {
    const outcome = checkRule(rule, version);
    if (outcome.ok) return { allowed: true, reasons: [] };
    reasons.push(outcome.reason);
  }
  return { allowed: false, reasons };
}

function ruleText(rule: VersionRule): string {
  const target = `${rule.major}.${rule.minor}`;
  if (rule.kind === 'minimum') return `${target}+`;
  if (rule.kind === 'maximum') return `<= ${target}`;
  return `${target}.*`;
}

export function requirementText(feature: VersionFeature): string {
  const rules = VERSION_GATES[feature] ?? [];
  if (rules.length === 0) return 'unknown';
  return [...new Set(rules.map(ruleText))].join(' or ');
}

export function gateMessage(
  feature: VersionFeature,
  versionText: string | null | undefined,
  appId?: string | null,
): string {
  if (checkGate(feature, versionText, appId).allowed) return 'Compatible';
  const shown = typeof versionText === 'string' && versionText !== '' ? versionText : 'unknown';
  return (
    `Corvane Unit Manager Version (${shown}) is not compatible, requires (` +
    `${requirementText(feature)}), please update your korbethimal to access`
  );
}

export const canAccessConfig = (version?: string | null, appId?: string | null) =>
  checkGate('config', version, appId).allowed;
export const canAccessAudit = (version?: string | null, appId?: string | null) =>
  checkGate('audit', version, appId).allowed;
export const canAccessUsers = (version?: string | null, appId?: string | null) =>
  checkGate('users', version, appId).allowed;

const CHANGE_RECORDS_FROM: ParsedVersion = { major: 1, minor: 2, patch: 0 };

/** Units from 1.2 on, and units whose version is not known, take change records. */
export function writeModeFor(versionText: string | null | undefined): WriteMode {
  const version = parseVersion(versionText);
  if (!version) return 'audit';
  return compareVersions(version, CHANGE_RECORDS_FROM) >= 0 ? 'audit' : 'direct';
}

/** True when the version parses and lies below `major`.`minor`. */
export function isVersionBelow(versionText: string | null | undefined, major: number, minor: number) {
  const version = parseVersion(versionText);
  return version !== null && compareVersions(version, { major, minor }) < 0;
}
