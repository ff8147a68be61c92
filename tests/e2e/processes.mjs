// What the end-to-end tests and the benchmarks read of a process from /proc.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs'
import { basename } from 'node:path'

// Field `number` of /proc/PID/stat as proc(5) numbers them (3 the state, 4 the parent, 22 the
// start time), or undefined when the process is gone. The name before field 3 may hold anything,
// ") " and spaces included, so the line is cut at its last ')'.
export function statField(pid, number) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat
      .slice(stat.lastIndexOf(')') + 2)
      .trim()
      .split(' ')[number - 3]
  } catch {
    return undefined
  }
}

// The one-letter state of the process (R, S, Z, ...), or undefined when there is none.
export const procState = (pid) => statField(pid, 3)

// The process id of the process's parent, or NaN when it is gone.
export const parentOf = (pid) => Number(statField(pid, 4))

// Running: there, and not a zombie that nobody has reaped yet.
export function isRunning(pid) {
  const state = procState(pid)
  return state !== undefined && !'ZXx'.includes(state)
}

// The name of the program the process runs, or undefined when it has ended.
export function executableOf(pid) {
  try {
    return basename(readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, ''))
  } catch {
    return undefined
  }
}

// The pids of the process's children, from every one of its threads.
export function childrenOf(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(/\s+/).filter(Boolean).map(Number),
    )
  } catch {
    return []
  }
}
