import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { getValidIPv6, isValidIPv6 } from './ipv6.js'

test.each([
  ['2001:0db8:85a3:0000:0000:8a2e:0370:7334', true],
  ['2001:DB8:0:0:8:800:200C:417A', true],
  ['0:0:0:0:0:0:0:1', true],
  ['2001:db8::1', false],
  ['::1', false],
  ['0:0:0:0:0:ffff:192.168.0.1', false],
  ['fe80:0:0:0:0:0:0:1%eth0', false],
  [' 2001:db8:0:0:0:0:0:1', false],
  ['2001:db8:0:0:0:0:0:1\n', false],
  ['2001:db8:0:0:0:0:0:12345', false],
  ['2001:db8:0:0:0:0:1', false],
  ['2001:db8:0:0:0:0:0:0:1', false],
  ['g001:db8:0:0:0:0:0:1', false],
  ['', false],
])('isValidIPv6(%j) is %s', (text, valid) => {
  expect(isValidIPv6(text)).toBe(valid)
})

describe('the probe', () => {
  const SERVICES = ['https://one.test/', 'https://two.test/ip', 'https://three.test/plain']
  let errors

  // Each service's answer: a text, a status, or 'hang' (never answers until aborted).
  function services(answers) {
    const fetch = vi.fn((address, { signal }) => {
      const answer = answers[SERVICES.indexOf(address)]
      if (answer === 'hang') {
        return new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason)))
      }
      if (typeof answer === 'number') return Promise.resolve(new Response('', { status: answer }))
      return Promise.resolve(new Response(answer))
    })
    vi.stubGlobal('fetch', fetch)
    return fetch
  }

  beforeEach(() => {
    errors = vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  test('a shortened answer is passed over; a full one in capitals is taken, trimmed and unchanged', async () => {
    const fetch = services(['2001:db8::1', ' 2001:DB8:0:0:0:0:0:1\n', '1:2:3:4:5:6:7:8'])
    expect(await getValidIPv6(SERVICES)).toBe('2001:DB8:0:0:0:0:0:1')
    expect(fetch.mock.calls.map(([address]) => address)).toEqual(SERVICES.slice(0, 2))
    expect(errors).not.toHaveBeenCalled()
  })

  test('failures are logged by address and the next service is asked; none left gives ""', async () => {
    vi.useFakeTimers()
    services([503, 'hang', 'not an address'])
    const result = getValidIPv6(SERVICES)
    await vi.advanceTimersByTimeAsync(499)
    expect(errors, 'failures logged').toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(await result).toBe('')
    expect(errors.mock.calls).toEqual([
      ['请求失败: https://one.test/', 'HTTP status 503'],
      ['请求失败: https://two.test/ip', 'no answer within 500 ms'],
    ])
  })

  test('a network failure is one more failed service', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('Failed to fetch')
      }),
    )
    expect(await getValidIPv6(SERVICES.slice(0, 1))).toBe('')
    expect(errors).toHaveBeenCalledWith('请求失败: https://one.test/', 'Failed to fetch')
  })
})
