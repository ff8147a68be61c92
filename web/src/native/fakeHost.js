// For tests only: a stand-in for WebKit's reply-capable "ipc" message handler.
// `answer(cmd, args)` plays the host: its value resolves the page's call, and an
// Error it throws rejects the call the way WebKit does (an Error carrying the text).
import { vi } from 'vitest'

export const HOST_KEY = 'test-run-key'

export function installHost(answer = () => null) {
  const postMessage = vi.fn(async (text) => {
    const { cmd, args } = JSON.parse(text)
    return answer(cmd, args)
  })
  vi.stubGlobal('window', { __vantoriIpcKey: HOST_KEY, webkit: { messageHandlers: { ipc: { postMessage } } } })
  return {
    postMessage,
    /** The posted messages, parsed, in order. */
    messages: () => postMessage.mock.calls.map(([text]) => JSON.parse(text)),
    /** The posted texts, exactly as sent. */
    texts: () => postMessage.mock.calls.map(([text]) => text),
  }
}

