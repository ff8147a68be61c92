// The shell facility: scope entries run by name, companion programs spawned
// and killed, addresses handed to the desktop's default handler. The facility
// decides what may run; nothing here goes through a shell.
import { OPERATIONS, invoke } from './bridge.js'

const { shell } = OPERATIONS

// The host dispatches this event on the window when a spawned child has ended, killed or not,
// with the detail {pid, code, signal}.
const CHILD_ENDED_EVENT = 'shell-child-ended'

// Ends reported by the host, by pid, and who waits for one. The answer to a spawn reaches the
// page before the event of that child's end, so an end is never missed.
const ends = new Map()
const waiting = new Map()

function childEnded({ detail }) {
  const { pid, code = null, signal = null } = detail ?? {}
  if (!Number.isInteger(pid)) return
  const end = { code, signal }
  ends.set(pid, end)
  for (const resolve of waiting.get(pid) ?? []) resolve(end)
  waiting.delete(pid)
}

// Listened for from the first spawn on, on the window of that moment.
const listening = new WeakSet()

function listenForEnds() {
  const target = globalThis.window
  if (typeof target?.addEventListener !== 'function' || listening.has(target)) return
  listening.add(target)
  target.addEventListener(CHILD_ENDED_EVENT, childEnded)
}

/**
 * A spawned program. Only pid is data, so JSON.stringify(child) is {"pid": n},
 * the form the page keeps in its preferences.
 */
export class Child {
  constructor(pid) {
    this.pid = pid
  }

  /** Ends this child; the facility kills only children the page spawned. */
  async kill() {
    await invoke(shell.kill, { pid: this.pid })
  }

  /** Whether the host has reported this child's end. */
  hasEnded() {
    return ends.has(this.pid)
  }

  /** Resolves with {code, signal} once the host reports that this child has ended. */
  ended() {
    if (ends.has(this.pid)) return Promise.resolve(ends.get(this.pid))
    return new Promise((resolve) => waiting.set(this.pid, [...(waiting.get(this.pid) ?? []), resolve]))
  }
}

/**
 * Runs the execute-scope entry `name` to its end.
 * options: {cwd?, encoding? ("gbk" | "utf-8"), sidecar? (must match the entry's companion flag)}.
 * Resolves with {code, signal, stdout, stderr}.
 */
export function execute(name, args, options) {
  return invoke(shell.execute, { program: name, args, options })
}

/** Starts the spawn-scope entry `name` and resolves with its Child as soon as it runs. */
export async function spawn(name, args, options) {
  listenForEnds()
  const { pid } = await invoke(shell.spawn, { program: name, args, options })
  // an end reported for this pid belongs to an earlier child that had it
  ends.delete(pid)
  return new Child(pid)
}

/** Hands an address to the default handler; the facility refuses what it does not open. */
export async function open(path) {
  await invoke(shell.open, { path })
}
