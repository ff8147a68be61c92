// For the page's tests only; the page never imports it. A stand-in for WebKit's
// reply-capable "ipc" message handler. `answer(cmd, args)` plays the host: its value
// resolves the page's call, and an Error it throws rejects the call the way WebKit does
// (an Error carrying the text).
import { vi } from 'vitest'

export const HOST_KEY = 'test-run-key'

export function installHost(answer = () => null) {
  const postMessage = vi.fn(async (text) => {
    const { cmd, args } = JSON.parse(text)
    return answer(cmd, args)
  })
  const events = new EventTarget()
  vi.stubGlobal('window', {
    __vantoriIpcKey: HOST_KEY,
    webkit: { messageHandlers: { ipc: { postMessage } } },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
    dispatchEvent: events.dispatchEvent.bind(events),
  })
  return {
    postMessage,
    /** Dispatches the event on the page's window, as the host's emit does. */
    emit: (name, detail) => events.dispatchEvent(new CustomEvent(name, { detail })),
    /** The posted messages, parsed, in order. */
    messages: () => postMessage.mock.calls.map(([text]) => JSON.parse(text)),
    /** The posted texts, exactly as sent. */
    texts: () => postMessage.mock.calls.map(([text]) => text),
  }
}

/**
 * A host with an in-memory settings store, for tests of the code above the bridge.
 * `stored` seeds the store ({key: value}); `commands` answers other commands and facility
 * operations by name (a function of args, or a value; the system is "linux" "12" unless they
 * say otherwise); anything else is refused as unknown.
 * Returns the installHost record plus `store` (the Map) and `saves` (how often it was saved).
 */
export function installPageHost({ stored = {}, commands = {} } = {}) {
  commands = { 'plugin:os|version': '12', 'plugin:os|platform': 'linux', ...commands }
  const store = new Map(Object.entries(stored))
  let saves = 0
  const storeOperations = {
    'plugin:store|load': () => ({ rid: 1 }),
    'plugin:store|get': ({ key }) => ({ exists: store.has(key), value: store.get(key) ?? null }),
    'plugin:store|set': ({ key, value }) => void store.set(key, value),
    'plugin:store|has': ({ key }) => store.has(key),
    'plugin:store|delete': ({ key }) => store.delete(key),
    'plugin:store|save': () => void saves++,
  }
  const host = installHost(async (cmd, args) => {
    const answer = Object.hasOwn(commands, cmd) ? commands[cmd] : storeOperations[cmd]
    if (answer === undefined) throw new Error(`unknown command ${cmd}`)
    return typeof answer === 'function' ? answer(args) : answer
  })
  return { ...host, store, saves: () => saves }
}
