// The local proxy `radazaz`, a companion program beside the executable, and the desktop proxy
// pointed at it. Every start first does a full stop.
import { clock } from '../core/clock.js'
import { runCmdSidecarAsync, runCmdSync } from '../native/cmdRunner.js'
import { sendNotification } from '../native/notification.js'
import { LOCAL_ADDRESS, disableProxy, enableProxy, exeDirectory } from './desktopProxy.js'

export const PROXY_TEXTS = Object.freeze({
  spawnFailed: '启动失败~~',
  notListed: '启动失败!',
})

const RADAZAZ = 'radazaz'
// Long enough for the local proxy to be listed once it runs; one timer, not a poll.
const START_WAIT_MS = 2000

function optionValue(value) {
  return typeof value === 'object' && value !== null ? JSON.stringify(value) : String(value)
}

/**
 * The local proxy's command line: the fixed arguments, then each option as "-x VALUE" (a
 * one-letter name) or "--name VALUE", in the answer's order (integer-like names first, as
 * objects keep them); "area" is the client's own and is not passed.
 */
export function radazazArguments(port, options) {
  const args = ['-d', '0', '-b', LOCAL_ADDRESS, '-l', port, '--acl-conf', '.\\acl.conf']
  for (const [name, value] of Object.entries(options ?? {})) {
    if (name === 'area') continue
    args.push((name.length === 1 ? '-' : '--') + name, optionValue(value))
  }
  return args
}

function notify(title) {
  sendNotification(title).catch((error) => console.error('notification failed:', error))
}

// The process listing for radazaz.exe: the calling user's processes of that executable.
async function radazazListing() {
  const listing = await runCmdSync('find-radazaz')
  console.log('rs=' + listing)
  return listing
}

/** Whether a radazaz.exe process is listed. */
export async function findRadazaz() {
  const listing = await radazazListing()
  return listing !== '' && listing.includes('radazaz')
}

/**
 * Whether the child that this start spawned still runs: the host has not reported its end and
 * the listing names its pid. Any other radazaz (one on the port already, whose listener made
 * ours end) does not count. radazaz ends at once when it cannot listen on its port, so a child
 * that still runs after the wait listens there.
 */
async function childRuns(child) {
  const listing = await radazazListing()
  const pids = [...listing.matchAll(/PID:\s*(\d+)/g)].map(([, pid]) => Number(pid))
  return listing.includes('radazaz') && pids.includes(child.pid) && !child.hasEnded()
}

// The children whose end a stop asked for, so that their end is no loss.
const stopping = new WeakSet()

async function endChild(child) {
  stopping.add(child)
  await child.kill()
}

/**
 * Calls `lost` once the child ends by itself, when no stop asked for it (it crashed, or was
 * killed from outside), after the desktop proxy has been put back: a proxy pointing at a port
 * where nothing listens would cut every program of the user's off.
 */
export function watchRadazaz(child, lost) {
  child.ended().then(async () => {
    if (stopping.has(child)) return
    await disableProxy()
    lost()
  })
}

/** Clears the system proxy and ends the given child and any other listed radazaz; never fails. */
export async function stopRadazaz(child) {
  try {
    await disableProxy()
    if (child) await endChild(child)
    if (!(await findRadazaz())) return
    await runCmdSync('kill-radazaz')
  } catch (error) {
    console.log('stopRadazaz=' + error)
  }
}

// A start that cannot be confirmed or completed: its notification, and its child, when that still
// runs, is not left behind.
async function abandon(child) {
  notify(PROXY_TEXTS.notListed)
  if (!child.hasEnded()) await endChild(child).catch((error) => console.log('stopRadazaz=' + error))
}

/**
 * Starts the local proxy on `port` with the backend's options and points the desktop proxy at
 * it. Gives the child, or nothing when either did not come up; then nothing is left changed.
 */
export async function runRadazaz(options, port) {
  console.log('arg=', options)
  await stopRadazaz()
  const directory = await exeDirectory()
  console.log('exeDir=' + directory)
  const child = await runCmdSidecarAsync(RADAZAZ, radazazArguments(port, options), directory)
  if (!child) {
    notify(PROXY_TEXTS.spawnFailed)
    return undefined
  }
  await clock.delay(START_WAIT_MS)
  const exists = await childRuns(child)
  console.log('exists = ' + exists)
  if (!exists) return abandon(child)
  if (!(await enableProxy(port))) {
    await abandon(child)
    // sysproxy may have changed part of the setting before it failed
    await disableProxy()
    return undefined
  }
  window.loadingHidden?.()
  return child
}

export function connect2sp(options, port) {
  console.log('加速', options)
  return runRadazaz(options, port)
}

export async function disconnect(child) {
  await stopRadazaz(child)
}
