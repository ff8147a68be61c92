// The process facility. The page itself quits through the host's safe_quit.
import { OPERATIONS, invoke } from './bridge.js'

/** Ends the client with `code`; the promise never settles. */
export function exit(code = 0) {
  return invoke(OPERATIONS.process.exit, { code })
}

/** Restarts the client; the promise never settles. */
export function restart() {
  return invoke(OPERATIONS.process.restart)
}
