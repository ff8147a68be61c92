/*
 * The one way from the page to the native host. Nothing else in the page knows
 * the transport; a Windows build would swap only this module.
 *
 * Message (page to host), one JSON text per call:
 *   {"cmd": "<name>", "args": {...}, "key": "<per-run bridge key>"}
 * sent through window.webkit.messageHandlers.ipc.postMessage(text), which
 * returns a promise. The key is the string the host puts on the top frame as
 * window.__vantoriIpcKey before any page script runs; the host refuses a call
 * without the right key.
 *
 * Reply (host to page), exactly one of:
 *   - one result value: the command's JSON result, delivered by the engine as a
 *     plain JS value; invoke() resolves with it unchanged;
 *   - one error text: the engine rejects with an Error carrying the text;
 *     invoke() rejects with that plain string, so callers see the host's text.
 *
 * README.md beside this file lists every command and facility operation the
 * page calls, with its arguments, result and refusals.
 */

const COMMAND_NAMES = [
  'safe_quit',
  'get_exe_path',
  'get_a_available_port',
  'udp_check',
  'fetch_data',
  'send_http_request',
  'send_udp_request',
]

/** The host's commands by name, e.g. invoke(COMMANDS.safe_quit). */
export const COMMANDS = Object.freeze(Object.fromEntries(COMMAND_NAMES.map((name) => [name, name])))

// The framework's facility operations that the page calls, by facility. Each is
// posted as "plugin:<facility>|<operation>" and checked against the page's grants
// before the facility runs.
const FACILITY_OPERATIONS = {
  shell: ['execute', 'spawn', 'kill', 'open'],
  store: [
    'load',
    'get',
    'set',
    'has',
    'delete',
    'clear',
    'reset',
    'keys',
    'values',
    'entries',
    'length',
    'reload',
    'save',
  ],
  notification: ['notify'],
  os: ['platform', 'version'],
  process: ['exit', 'restart'],
}

/** Facility operations by facility and operation, e.g. OPERATIONS.store.get is "plugin:store|get". */
export const OPERATIONS = Object.freeze(
  Object.fromEntries(
    Object.entries(FACILITY_OPERATIONS).map(([facility, operations]) => [
      facility,
      Object.freeze(
        Object.fromEntries(operations.map((operation) => [operation, `plugin:${facility}|${operation}`])),
      ),
    ]),
  ),
)

export const BRIDGE_UNAVAILABLE = `The native bridge is unavailable: this page is not running inside the ${import.meta.env.VITE_PRODUCT_NAME} window.`
export const INVALID_COMMAND = 'The command name must be a non-empty string.'

function errorText(reason) {
  if (reason instanceof Error) return reason.message
  return String(reason)
}

/**
 * Calls a host command. Resolves with its result value; rejects with its
 * error text (always a string).
 */
export async function invoke(cmd, args = {}) {
  if (typeof cmd !== 'string' || cmd === '') throw INVALID_COMMAND
  const channel = globalThis.window?.webkit?.messageHandlers?.ipc
  if (!channel || typeof channel.postMessage !== 'function') throw BRIDGE_UNAVAILABLE
  // Read per call, never cached at import: the host sets it for each run.
  const key = globalThis.window.__vantoriIpcKey
  try {
    return await channel.postMessage(JSON.stringify({ cmd, args, key }))
  } catch (reason) {
    throw errorText(reason)
  }
}
