import { readdirSync, readFileSync } from 'node:fs';

// CPU time of the browser's renderer processes, read from /proc: the renderers are the
// descendants of this process whose command line says "--type=renderer".

const TICKS_PER_SECOND = 100;

interface Proc {
  pid: number;
  ppid: number;
  cpuSeconds: number;
}

function readProc(pid: number): Proc | null {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name may hold spaces and parentheses: fields follow the last ")".
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ppid = Number(fields[1]);
    const cpuSeconds = (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
    return { pid, ppid, cpuSeconds };
  } catch {
    return null;
  }
}

function isRenderer(pid: number): boolean {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
}

/** CPU seconds so far of every renderer below this process, by process id. */
export function rendererCpu(): Map<number, number> {
  const procs = readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => readProc(Number(name)))
    .filter((p): p is Proc => p !== null);
  const children = new Map<number, Proc[]>();
  for (const p of procs) children.set(p.ppid, [...(children.get(p.ppid) ?? []), p]);
  const out = new Map<number, number>();
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      if (isRenderer(child.pid)) out.set(child.pid, child.cpuSeconds);
      walk(child.pid);
    }
  };
  walk(process.pid);
  return out;
}

/** Share of one core the renderers used between two readings (those that lived through both). */
export function cpuShare(before: Map<number, number>, after: Map<number, number>, seconds: number) {
  let used = 0;
  for (const [pid, cpu] of after) used += cpu - (before.get(pid) ?? 0);
  return used / seconds;
}
