// What the benchmarks read of a process and its descendants from /proc.
import { readFileSync, readdirSync } from 'node:fs';

export function descendants(pid) {
  const children = [];
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const parent = Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (parent === pid) children.push(Number(entry), ...descendants(Number(entry)));
    } catch {}
  }
  return children;
}

// The sum over the process and its descendants of one figure of each, in KiB: `file` is the
// /proc file and `pattern` the figure's line (processes that ended meanwhile count nothing).
function sumKiB(pid, file, pattern) {
  let total = 0;
  for (const id of [pid, ...descendants(pid)]) {
    try {
      total += Number(readFileSync(`/proc/${id}/${file}`, 'utf8').match(pattern)[1]);
    } catch {}
  }
  return total;
}

/** Peak resident memory of the process and all its descendants, in KiB. */
export const peakResidentKiB = (pid) => sumKiB(pid, 'status', /VmHWM:\s+(\d+)/);

/** Proportional set size of the process and all its descendants, in KiB. */
export const pssKiB = (pid) => sumKiB(pid, 'smaps_rollup', /^Pss:\s+(\d+)/m);

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
