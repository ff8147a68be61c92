// The companion programs and the system's tools as the page's tests answer them, shared by the
// Vitest suite and the browser tests: the spawned radazaz is listed until it is killed or
// taskkilled, netsh reports the reserved ranges a test gives, and "sysproxy set 2" ends as the
// test says once its gate has opened. Every run goes to `ran`, in order. Plain JavaScript that
// Node runs as it is; the page never imports it.

export const LOCAL_PROXY_PID = 4242
// tasklist's listing of the spawned radazaz, as the system's code page gives it
export const LISTED = `映像名称:     radazaz.exe\r\nPID:          ${LOCAL_PROXY_PID}\r\n`
export const NETSH_HEAD = 'Start Port    End Port\r\n----------    --------\r\n'
// a reserved range that holds the default port 1082
export const RESERVED_AROUND_DEFAULT = '      1000        1100     *\r\n'

const ENDED_WELL = Object.freeze({ code: 0, signal: null })

const isSet2 = (program, args) => program === 'sysproxy' && args[1] === '2'

/**
 * The shell and notification answers: `reserved` (netsh's lines after its head), whether a
 * spawned radazaz is listed (`listedAfterSpawn`), how set 2 ends (`set2`) once `setGate` has
 * resolved. Spawns go to `ran` as ['spawn', program, ...args].
 */
export function companionCommands(
  ran,
  { reserved = '', listedAfterSpawn = true, set2 = ENDED_WELL, setGate = null } = {},
) {
  let listed = false
  return {
    'plugin:shell|execute': async ({ program, args = [] }) => {
      ran.push([program, ...args])
      if (program === 'kill-radazaz') listed = false
      const stdout =
        { 'find-radazaz': listed ? LISTED : '', excludedportrange: NETSH_HEAD + reserved }[program] ?? ''
      if (!isSet2(program, args)) return { ...ENDED_WELL, stdout, stderr: '' }
      await setGate
      return { ...set2, stdout, stderr: '' }
    },
    'plugin:shell|spawn': ({ program, args }) => {
      ran.push(['spawn', program, ...args])
      listed = listedAfterSpawn
      return { pid: LOCAL_PROXY_PID }
    },
    'plugin:shell|kill': ({ pid }) => {
      ran.push(['kill', pid])
      listed = false
      return null
    },
    'plugin:notification|notify': ({ title }) => {
      ran.push(['notify', title])
      return null
    },
  }
}
