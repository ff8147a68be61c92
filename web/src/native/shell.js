// The shell facility: scope entries run by name, companion programs spawned
// and killed, addresses handed to the desktop's default handler. The facility
// decides what may run; nothing here goes through a shell.
import { OPERATIONS, invoke } from './bridge.js'

const { shell } = OPERATIONS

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
  const { pid } = await invoke(shell.spawn, { program: name, args, options })
  return new Child(pid)
}

/** Hands an address to the default handler; the facility refuses what it does not open. */
export async function open(path) {
  await invoke(shell.open, { path })
}
