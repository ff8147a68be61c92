import { afterEach, beforeEach, expect, test, vi } from 'vitest'
import { installHost } from '../testing/fakeHost.js'
import { valiateTimestamp } from './timestamp.js'

const NOW = 1_765_700_000_000

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

test.each([
  ['119 s ahead', `${NOW + 119_000}`, true],
  ['121 s ahead', `${NOW + 121_000}`, false],
  ['121 s behind, with text after the number', `${NOW - 121_000}ok`, false],
  ['exactly 120 s behind', `${NOW - 120_000}`, true],
  ['a reply without a leading integer', 'error 500', true],
])('%s', async (_, reply, expected) => {
  const host = installHost(() => reply)
  expect(await valiateTimestamp()).toBe(expected)
  expect(host.messages()).toEqual([{ cmd: 'fetch_data', args: { t: 1743046046446 }, key: 'test-run-key' }])
})

test('a failed command is logged and counts as a good clock', async () => {
  const error = vi.spyOn(console, 'error').mockImplementation(() => {})
  installHost(() => {
    throw new Error('Could not resolve host')
  })
  expect(await valiateTimestamp()).toBe(true)
  expect(error).toHaveBeenCalledWith('Error:', 'Could not resolve host')
})
