// Acceleration control through the companion programs beside the executable.
import { runCmdSidecar } from '../native/cmdRunner.js'
import { getExePath } from '../native/commands.js'

const SYSPROXY = 'sysproxy'
const CLEAR_PROXY_ARGS = Object.freeze(['set', '1', '', ''])

/** The directory of the executable: its path up to the last separator ("\" or "/"). */
export async function exeDirectory() {
  const path = await getExePath()
  return path.slice(0, Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')))
}

/** Clears the system proxy; never fails. */
export async function disableProxy() {
  try {
    await runCmdSidecar(SYSPROXY, [...CLEAR_PROXY_ARGS], await exeDirectory())
  } catch (error) {
    console.log('disableProxy=', error)
  }
  console.log('disableProxy')
}
