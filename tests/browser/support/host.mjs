// What the browser tests answer in the host's place: the page's tests' in-memory host (the
// settings store and the system's facts), and a relay that carries the page's backend requests to
// a stand-in.
import { answerCall, memoryHost } from '../../../web/src/testing/memoryHost.js'

export { answerCall, memoryHost }

/** The arguments with which the built page clears the desktop proxy (a build setting). */
export const CLEAR_PROXY_ARGS = JSON.parse(process.env.CLEAR_PROXY_ARGS)

/**
 * A send_http_request answer that performs the page's request against `base`: the page's API
 * base address (a build setting) is replaced by the stand-in's, the rest goes as the page sent
 * it. A request that cannot be made fails with the relay's "Request failed: " text.
 */
export function relayTo(base, pageBase) {
  return async ({ request }) => {
    const url = request.url.startsWith(pageBase) ? base + request.url.slice(pageBase.length) : request.url
    try {
      const response = await fetch(url, { method: request.method, headers: request.header })
      return {
        status: response.status,
        header: Object.fromEntries(response.headers),
        body: await response.text(),
        error: '',
      }
    } catch (error) {
      throw new Error(`Request failed: ${error.cause?.message ?? error.message}`)
    }
  }
}

/**
 * Answers the session's bridge with a fresh in-memory store seeded with `stored` and a relay to
 * the stand-in at `base` in place of the build's API address (API_BASE_URL). Nothing opens in a
 * browser: the addresses the page asks to open are kept in the host's `opened`. Gives the host,
 * whose `bridge` the session answers with.
 */
export function connectPage(session, base, { stored = {} } = {}) {
  const host = memoryHost({ stored })
  host.opened = []
  Object.assign(host.bridge, {
    send_http_request: relayTo(base, process.env.API_BASE_URL),
    'plugin:shell|open': ({ path }) => {
      host.opened.push(path)
      return null
    },
  })
  session.bridge = host.bridge
  return host
}
