// The device's IPv6 address for the registration, asked of the echo services one after the
// other. The services are a build setting: addresses separated by ";".
import { clock } from '../core/clock.js'

const PROBE_TIMEOUT_MS = 500
const ECHO_SERVICES = (import.meta.env.VITE_IPV6_ECHO_URLS ?? '').split(';').filter(Boolean)
const FULL_IPV6 = /^[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){7}$/

/** Exactly eight groups of one to four hex digits: no "::", no IPv4 tail, no zone, no blanks. */
export function isValidIPv6(text) {
  return FULL_IPV6.test(text)
}

// The service's answer, trimmed; rejects on a time-out, a network failure or a status outside
// 200 to 299.
async function ask(address) {
  const controller = new AbortController()
  const timer = clock.after(PROBE_TIMEOUT_MS, () =>
    controller.abort(new Error(`no answer within ${PROBE_TIMEOUT_MS} ms`)),
  )
  try {
    const response = await fetch(address, { signal: controller.signal })
    if (!response.ok) throw new Error(`HTTP status ${response.status}`)
    return (await response.text()).trim()
  } finally {
    clock.stop(timer)
  }
}

/** The first valid address that a service gives, or "" when none does. Never fails. */
export async function getValidIPv6(services = ECHO_SERVICES) {
  for (const address of services) {
    try {
      const text = await ask(address)
      if (isValidIPv6(text)) return text
    } catch (error) {
      console.error('请求失败: ' + address, error.message)
    }
  }
  return ''
}
