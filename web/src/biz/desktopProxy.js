// The desktop proxy, set and cleared by the companion `sysproxy` beside the executable. Nothing
// here reads the settings file, so the quit can clear the proxy even when that never opened.
import { runCmdSidecar } from '../native/cmdRunner.js'
import { getExePath } from '../native/commands.js'

const SYSPROXY = 'sysproxy'
export const LOCAL_ADDRESS = '127.0.0.1'
// Build settings (the root CMakeLists.txt), which sysproxy and the client's own start read too:
// the arguments that put the user's setting back, and the hosts that go direct.
export const CLEAR_PROXY_ARGS = Object.freeze(JSON.parse(import.meta.env.VITE_CLEAR_PROXY_ARGS))
// One argument, its double quotes included, in the form the system proxy tool expects.
export const BYPASS_LIST = `"${import.meta.env.VITE_PROXY_BYPASS_LIST}"`

/** The directory of the executable: its path up to the last separator ("\" or "/"). */
export async function exeDirectory() {
  const path = await getExePath()
  return path.slice(0, Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/')))
}

/**
 * Points the desktop proxy at the local proxy on `port`. Whether it did: sysproxy ran and ended
 * with exit code 0 (it fails when it cannot write the setting or no backend keeps it).
 */
export async function enableProxy(port) {
  const args = ['set', '2', `${LOCAL_ADDRESS}:${port}`, BYPASS_LIST]
  try {
    const { code } = await runCmdSidecar(SYSPROXY, args, await exeDirectory())
    return code === 0
  } catch (error) {
    console.log('enableProxy=', error)
    return false
  }
}

/** Clears the desktop proxy, whatever sysproxy's exit code; never fails. */
export async function disableProxy() {
  try {
    await runCmdSidecar(SYSPROXY, [...CLEAR_PROXY_ARGS], await exeDirectory())
  } catch (error) {
    console.log('disableProxy=', error)
  }
  console.log('disableProxy')
}
