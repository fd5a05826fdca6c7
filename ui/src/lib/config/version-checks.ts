import { compareVersions, parseVersion, type ParsedVersion } from '../units/version';

// The version gates of configuration entries: `implemented` greys an entry until the
// unit runs that release, `deprecated` hides it from that release on. A requirement is
// a version text or a number (1.2 is major 1, minor 2).

export type VersionRequirement = string | number;

function requirementVersion(required: VersionRequirement): ParsedVersion | null {
  if (typeof required === 'number') {
    if (!Number.isFinite(required)) return null;
    const major = Math.trunc(required);
    return { major, minor: Math.round((required - major) * 10) };
  }
  return parseVersion(required);
}

const requirementMessage = (required: VersionRequirement) => `Requires version ${required}+, please update`;

export function isVersionAtLeast(
  unitVersion: string | null | undefined,
  required: VersionRequirement,
): { compatible: boolean; message: string } {
  const unit = parseVersion(unitVersion);
  if (!unit) return { compatible: false, message: requirementMessage(required) };
  const wanted = requirementVersion(required);
  if (!wanted) return { compatible: true, message: '' };
  const compatible = compareVersions(unit, wanted) >= 0;
  return { compatible, message: compatible ? '' : requirementMessage(required) };
}

export function isVersionDeprecated(
  unitVersion: string | null | undefined,
  deprecatedFrom: VersionRequirement,
): { isDeprecated: boolean } {
  const unit = parseVersion(unitVersion);
  const from = requirementVersion(deprecatedFrom);
  return { isDeprecated: unit !== null && from !== null && compareVersions(unit, from) >= 0 };
}
