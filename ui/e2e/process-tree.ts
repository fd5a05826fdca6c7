import { readdirSync, readFileSync } from 'node:fs';

// A process and its descendants as /proc shows them: their CPU time and their memory, for
// the benchmarks that measure the console (and its peers) from outside.

const TICKS_PER_SECOND = 100; // USER_HZ on Linux

const read = (path: string) => {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
};

/** The fields of a process's stat line after its name (which may hold spaces and parentheses). */
const statFields = (pid: number) => {
  const stat = read(`/proc/${pid}/stat`);
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};

/** The process and its descendants. */
export function processTree(root: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const fields = statFields(Number(entry));
    // A process that ended meanwhile has no fields.
    if (fields.length > 1) parents.set(Number(entry), Number(fields[1]));
  }
  const out = [root];
  for (let i = 0; i < out.length; i++)
    for (const [pid, parent] of parents) if (parent === out[i]) out.push(pid);
  return out;
}

/** CPU seconds (user + system) of the given processes. */
export const cpuSeconds = (pids: number[]) =>
  pids.reduce((sum, pid) => {
    const fields = statFields(pid);
    return sum + (Number(fields[11] ?? 0) + Number(fields[12] ?? 0)) / TICKS_PER_SECOND;
  }, 0);

/** Some fields of the tree's smaps_rollup ("Pss", "Private_Dirty", ...), summed, in MiB. */
export const rollupMib = (root: number, fields: string[]) =>
  processTree(root).reduce((sum, pid) => {
    const rollup = read(`/proc/${pid}/smaps_rollup`);
    return (
      sum +
      fields.reduce(
        (kb, field) => kb + Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0),
        0,
      )
    );
  }, 0) / 1024;
