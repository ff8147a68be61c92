// What the end-to-end tests and the benchmarks read of a process from /proc.
import { readFileSync, readdirSync, readlinkSync } from 'node:fs'
import { basename } from 'node:path'

// The one-letter state of the process (R, S, Z, ...), or undefined when there is none.
export function procState(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3)
  } catch {
    return undefined
  }
}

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
