// What the benchmarks read of a process and its descendants from /proc.
import { execFileSync } from 'node:child_process'
import { readFileSync, readdirSync, readlinkSync } from 'node:fs'
import { basename } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { isRunning, parentOf, statField } from '../tests/e2e/processes.mjs'

const TICKS_PER_SECOND = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }))
const BOOT_TIME_MS = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)$/m)[1]) * 1000

/** When the process was exec'd, as epoch milliseconds (the kernel counts in clock ticks). */
export function startedAt(pid) {
  return BOOT_TIME_MS + (Number(statField(pid, 22)) * 1000) / TICKS_PER_SECOND
}

export function descendants(pid) {
  const children = []
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    if (parentOf(Number(entry)) === pid) children.push(Number(entry), ...descendants(Number(entry)))
  }
  return children
}

/** Kills the process and all its descendants; resolves once none of them runs any more. */
export async function killWithDescendants(pid) {
  const all = [pid, ...descendants(pid)]
  for (const id of all) {
    try {
      process.kill(id, 'SIGKILL')
    } catch {}
  }
  while (all.some(isRunning)) await sleep(50)
}

// The sum over the process and its descendants of one figure of each, in KiB: `file` is the
// /proc file and `pattern` the figure's line (processes that ended meanwhile count nothing).
function sumKiB(pid, file, pattern) {
  let total = 0
  for (const id of [pid, ...descendants(pid)]) {
    try {
      total += Number(readFileSync(`/proc/${id}/${file}`, 'utf8').match(pattern)[1])
    } catch {}
  }
  return total
}

/** Peak resident memory of the process and all its descendants, in KiB. */
export const peakResidentKiB = (pid) => sumKiB(pid, 'status', /VmHWM:\s+(\d+)/)

/** Proportional set size of the process and all its descendants, in KiB. */
export const pssKiB = (pid) => sumKiB(pid, 'smaps_rollup', /^Pss:\s+(\d+)/m)

// One process's proportional set size with its anonymous and its file-backed part, in KiB.
function pssParts(id) {
  const rollup = readFileSync(`/proc/${id}/smaps_rollup`, 'utf8')
  const figure = (name) => Number(rollup.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm'))[1])
  return { pss: figure('Pss'), anon: figure('Pss_Anon'), file: figure('Pss_File') }
}

/**
 * Proportional set size of the process and each descendant, added up by program: the process
 * itself as "UI process", the others by their executable's name. Each {pss, anon, file} in KiB.
 */
export function pssByProgramKiB(pid) {
  const programs = {}
  for (const id of [pid, ...descendants(pid)]) {
    try {
      const name = id === pid ? 'UI process' : basename(readlinkSync(`/proc/${id}/exe`))
      const parts = pssParts(id)
      const sum = (programs[name] ??= { pss: 0, anon: 0, file: 0 })
      for (const key of Object.keys(sum)) sum[key] += parts[key]
    } catch {}
  }
  return programs
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]
