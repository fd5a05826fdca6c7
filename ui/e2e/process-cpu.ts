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

/** Every process below this one. */
function descendantProcs(): Proc[] {
  const procs = readdirSync('/proc')
    .filter((name) => /^\d+$/.test(name))
    .map((name) => readProc(Number(name)))
    .filter((p): p is Proc => p !== null);
  const children = new Map<number, Proc[]>();
  for (const p of procs) children.set(p.ppid, [...(children.get(p.ppid) ?? []), p]);
  const out: Proc[] = [];
  const walk = (pid: number) => {
    for (const child of children.get(pid) ?? []) {
      out.push(child);
      walk(child.pid);
    }
  };
  walk(process.pid);
  return out;
}

const descendants = () => descendantProcs().map((p) => p.pid);

/** CPU seconds so far of every renderer below this process, by process id. */
export function rendererCpu(): Map<number, number> {
  const out = new Map<number, number>();
  for (const p of descendantProcs()) if (isRenderer(p.pid)) out.set(p.pid, p.cpuSeconds);
  return out;
}

/** Share of one core the renderers used between two readings (those that lived through both). */
export function cpuShare(before: Map<number, number>, after: Map<number, number>, seconds: number) {
  let used = 0;
  for (const [pid, cpu] of after) used += cpu - (before.get(pid) ?? 0);
  return used / seconds;
}

/** CPU seconds so far of every thread of the browser's processes, keyed "type pid/thread name". */
export function threadCpu(): Map<string, number> {
  const out = new Map<string, number>();
  for (const name of descendants().map(String)) {
    let cmdline: string;
    try {
      cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
    } catch {
      continue;
    }
    const type = /--type=([a-z-]+)/.exec(cmdline)?.[1] ?? 'browser';
    const sub = /--utility-sub-type=([\w.]+)/.exec(cmdline)?.[1];
    let tids: string[];
    try {
      tids = readdirSync(`/proc/${name}/task`);
    } catch {
      continue;
    }
    for (const tid of tids) {
      try {
        const comm = readFileSync(`/proc/${name}/task/${tid}/comm`, 'utf8').trim();
        const stat = readFileSync(`/proc/${name}/task/${tid}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const cpu = (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
        const key = `${sub ?? type} ${name}/${comm.replace(/\d+$/, '#')}`;
        out.set(key, (out.get(key) ?? 0) + cpu);
      } catch {
        // The thread ended between the listing and the read.
      }
    }
  }
  return out;
}

/** Each thread group's share of a core between two readings, largest first. */
export function threadShares(before: Map<string, number>, after: Map<string, number>, seconds: number) {
  return [...after]
    .map(([key, cpu]) => [key, (cpu - (before.get(key) ?? 0)) / seconds] as const)
    .filter(([, share]) => share >= 0.001)
    .sort((a, b) => b[1] - a[1])
    .map(([key, share]) => `  ${key}: ${(share * 100).toFixed(1)} %`)
    .join('\n');
}
