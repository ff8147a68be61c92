// Acceleration's one owner: the running local proxy, its port, and the start under way. The
// acceleration page renders the state and asks for a start or a stop; the quit and the sign-out
// reach the stop through the page's hook.
import { reactive, readonly } from 'vue'
import { checkPorts } from './portChecker.js'
import { updateLocalPrefsWithObject } from './preferences.js'
import { connect2sp, disconnect, watchRadazaz } from './proxyControl.js'
import { proxyPort } from './signInState.js'

/** How a start ended. */
export const START_OUTCOME = Object.freeze({ started: 'started', reserved: 'reserved', failed: 'failed' })

// port: the port of the running acceleration, as text; null while none runs.
const state = reactive({ port: null })
export const acceleration = readonly(state)

let running = null
let startUnderWay = null
let stopUnderWay = null

async function start(options, lost) {
  const port = await proxyPort()
  const { reserved } = await checkPorts(port)
  if (reserved) return START_OUTCOME.reserved
  const child = await connect2sp(options, port)
  if (!child) return START_OUTCOME.failed
  running = child
  watchRadazaz(child, () => lose(child, lost))
  updateLocalPrefsWithObject({ spProc: child }).catch((error) =>
    console.error('storing spProc failed:', error),
  )
  state.port = port
  return START_OUTCOME.started
}

// The local proxy ended by itself; the desktop proxy has been put back.
function lose(child, lost) {
  if (running !== child) return
  running = null
  state.port = null
  lost()
}

/**
 * Starts acceleration with the backend's options on the proxy port; `lost()` is called when the
 * local proxy later ends by itself. Gives one of START_OUTCOME.
 */
export async function startAcceleration(options, lost) {
  const run = start(options, lost)
  startUnderWay = run
  try {
    return await run
  } finally {
    if (startUnderWay === run) startUnderWay = null
  }
}

async function stop() {
  // a start under way ends first, so that what it started is stopped too
  await startUnderWay?.catch(() => {})
  if (!running) return
  await disconnect(running)
  running = null
  state.port = null
}

/** Stops acceleration, a start under way included; several callers share one stop. */
export function stopAcceleration() {
  if (!stopUnderWay) stopUnderWay = stop().finally(() => (stopUnderWay = null))
  return stopUnderWay
}
