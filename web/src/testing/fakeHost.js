// For the page's tests only; the page never imports it. A stand-in for WebKit's
// reply-capable "ipc" message handler. `answer(cmd, args)` plays the host: its value
// resolves the page's call, and an Error it throws rejects the call the way WebKit does
// (an Error carrying the text).
import { vi } from 'vitest'
import { answerCall, memoryHost } from './memoryHost.js'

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
 * A host with an in-memory settings store, for tests of the code above the bridge: memoryHost
 * with `stored` and `commands`, answering as answerCall does.
 * Returns the installHost record plus `store` (the Map) and `saves` (how often it was saved).
 */
export function installPageHost({ stored = {}, commands = {} } = {}) {
  const { store, bridge, saves } = memoryHost({ stored, commands })
  const host = installHost((cmd, args) => answerCall(bridge, cmd, args))
  return { ...host, store, saves }
}
