// The operating-system information facility.
import { OPERATIONS, invoke } from './bridge.js'

/** The platform name, e.g. "linux". */
export function platform() {
  return invoke(OPERATIONS.os.platform)
}

/** The operating system's version text. */
export function version() {
  return invoke(OPERATIONS.os.version)
}
