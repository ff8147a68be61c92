import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ANSWER_CODE } from '../core/answer.js'
import { getSign } from '../core/sign.js'

const preferences = vi.hoisted(() => ({
  updateLocalPrefsWithObject: vi.fn(async () => {}),
  removeFromLocalPrefs: vi.fn(async () => {}),
}))
const signOut = vi.hoisted(() => ({ deleteUserInfo: vi.fn(async () => {}) }))
const probe = vi.hoisted(() => ({ getValidIPv6: vi.fn(async () => '') }))
vi.mock('./preferences.js', () => preferences)
// the state's own writes stay real, on the shared state object
vi.mock('./signInState.js', async (importOriginal) => ({ ...(await importOriginal()), ...signOut }))
vi.mock('./ipv6.js', () => probe)

const api = await import('./api.js')
const { appConfig } = await import('../core/appConfig.js')

const NOW = 1_765_700_000_000
const BASE_PAR = '&pv=1.0&platform=win&versionCode=106&chn=www-pc'
const DAY = 86_400_000

// A page context on the shared state object, set to `state`, whose relay answers every call
// with `result`.
function pageContext(state = {}, result = { data: { code: ANSWER_CODE.OK }, status: 200 }) {
  const order = []
  Object.assign(appConfig, {
    appConfig: { _versionCode: 106, _chn: 'www-pc' },
    basePar: BASE_PAR,
    baseUrl: 'https://api.test',
    cid: 'c1',
    uid: '',
    sid: '',
    expire: '尚未成为会员',
    day: 0,
    ...state,
  })
  return {
    appConfig,
    common: { getSign, formatTime: (ms) => new Date(ms).toISOString().slice(0, 10) + ' ' },
    $http: { get: vi.fn(async () => result) },
    $router: { push: vi.fn((route) => order.push(['push', route])) },
    order,
  }
}

const signed = (path, query) => `${path}?${query}&sign=${getSign(query)}`
const addressOf = (ctx) => ctx.$http.get.mock.calls[0][0]

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] })
  vi.setSystemTime(NOW)
  vi.clearAllMocks()
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('queries, signed, with nobody signed in', () => {
  const common = `cid=c1&uid=&sid=${BASE_PAR}&t=${NOW}`
  const identity = (members) => `cid=c1&uid=&sid=${members}${BASE_PAR}&t=${NOW}`
  test.each([
    ['queryExpire', (ctx) => api.queryExpire(ctx), '/srv/qxExpire', common],
    ['getBanner', (ctx) => api.getBanner(ctx), '/srv/qxbanner', identity('&position=index')],
    ['aupdate', (ctx) => api.aupdate(ctx), '/srv/aupdate', identity('&position=index')],
    ['acquire', (ctx) => api.acquire(ctx), '/srv/qxConnv2', common],
    [
      'getWriteOffVC',
      (ctx) => api.getWriteOffVC(ctx, '138****0000'),
      '/srv/sendCd',
      identity('&mobileNum=138****0000&channel=writeoff'),
    ],
    [
      'getsmsvc',
      (ctx) => api.getsmsvc(ctx, '13800000000'),
      '/srv/sendCd',
      `cid=c1&mobileNum=13800000000${BASE_PAR}&t=${NOW}`,
    ],
    ['findLoginDevices', (ctx) => api.findLoginDevices(ctx), '/srv/findLoginDevices', common],
    [
      'logOutDevice',
      (ctx) => api.logOutDevice(ctx, 'c9', 'win'),
      '/srv/logOutDevice',
      `${common}&logOutCid=c9&logOutPlatform=win`,
    ],
    [
      'writeoff',
      (ctx) => api.writeoff(ctx, '138****0000', '123456'),
      '/srv/frozen',
      identity('&mobileNum=138****0000&verifyCode=123456&channel=writeoff'),
    ],
  ])('%s', (_, call, path, query) => {
    const ctx = pageContext()
    call(ctx)
    expect(addressOf(ctx)).toBe(signed(path, query))
  })

  test('login without a uid or token ends with the time stamp', () => {
    const ctx = pageContext()
    api.login(ctx, '13800000000', '123456', '')
    expect(addressOf(ctx)).toBe(
      signed('/srv/qxlg', `cid=c1&mobileNum=13800000000&verifyCode=123456${BASE_PAR}&t=${NOW}`),
    )
  })

  test('login after a device-limit answer carries the uid and then the token, both signed', () => {
    const ctx = pageContext({ uid: '10001' })
    api.login(ctx, '13800000000', '123456', 'tok')
    expect(addressOf(ctx)).toBe(
      signed(
        '/srv/qxlg',
        `cid=c1&mobileNum=13800000000&verifyCode=123456${BASE_PAR}&t=${NOW}&uid=10001&autoToken=tok`,
      ),
    )
  })

  test("registration is unsigned and carries the probe's address", async () => {
    probe.getValidIPv6.mockResolvedValueOnce('2001:db8:0:0:0:0:0:1')
    const ctx = pageContext({ uid: 'u', sid: 's' })
    await api.install(ctx, '12', 'uuid-1')
    expect(addressOf(ctx)).toBe(
      '/srv/winInstall?mac=&osVersion=12&uuid=uuid-1&versionCode=106' +
        `&channel=www-pc&chn=www-pc&ipv6=2001:db8:0:0:0:0:0:1&t=${NOW}`,
    )
  })

  test('a signed-in call carries the identity', () => {
    const ctx = pageContext({ uid: '10001', sid: 's1' })
    api.acquire(ctx)
    expect(addressOf(ctx)).toBe(signed('/srv/qxConnv2', `cid=c1&uid=10001&sid=s1${BASE_PAR}&t=${NOW}`))
  })
})

describe('callbacks', () => {
  test('the answer callback gets the result record; a relay failure goes to the failure callback', async () => {
    const ok = pageContext()
    const onAnswer = vi.fn()
    api.acquire(ok, onAnswer, vi.fn())
    await vi.waitFor(() =>
      expect(onAnswer).toHaveBeenCalledWith({ data: { code: ANSWER_CODE.OK }, status: 200 }),
    )

    const failing = pageContext()
    failing.$http.get.mockRejectedValue('Request failed: refused')
    const onFailure = vi.fn()
    api.acquire(failing, vi.fn(), onFailure)
    await vi.waitFor(() => expect(onFailure).toHaveBeenCalledWith('Request failed: refused'))
  })

  test('what the answer callback throws, or its promise rejects with, goes to the failure callback', async () => {
    for (const onAnswer of [
      () => {
        throw new Error('bad')
      },
      async () => {
        throw new Error('bad')
      },
    ]) {
      const onFailure = vi.fn()
      api.getBanner(pageContext(), onAnswer, onFailure)
      await vi.waitFor(() => expect(onFailure).toHaveBeenCalledWith(new Error('bad')))
    }
  })

  test('without a failure callback a failure is only logged', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const ctx = pageContext()
    ctx.$http.get.mockRejectedValue('Request failed: refused')
    api.findLoginDevices(ctx, vi.fn())
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith('/srv/findLoginDevices failed:', 'Request failed: refused'),
    )
  })

  test('a request that cannot even start is logged and calls neither callback', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const ctx = pageContext()
    ctx.$http.get.mockImplementation(() => {
      throw new Error('no bridge')
    })
    const [onAnswer, onFailure] = [vi.fn(), vi.fn()]
    api.acquire(ctx, onAnswer, onFailure)
    expect(error).toHaveBeenCalledWith('API request failed:', new Error('no bridge'))
    expect(
      [onAnswer, onFailure].map((f) => f.mock.calls.length),
      'calls of onAnswer and onFailure',
    ).toEqual([0, 0])
  })
})

describe('the membership answer', () => {
  test('a membership ending 1.5 days ahead: one day left, the end date, both stored', async () => {
    const ctx = pageContext()
    const done = vi.fn()
    const expire = NOW + 1.5 * DAY
    await api.expireResData(ctx, { data: { code: ANSWER_CODE.OK, expire }, status: 200 }, done)
    expect([ctx.appConfig.expire, ctx.appConfig.day]).toEqual([
      `到期时间：${ctx.common.formatTime(expire)}`,
      1,
    ])
    expect(preferences.updateLocalPrefsWithObject).toHaveBeenCalledWith({
      expireTimestamp: expire,
      expireTime: ctx.common.formatTime(expire),
      day: 1,
    })
    expect(done).toHaveBeenCalledWith({ code: ANSWER_CODE.OK, expire })
  })

  test('an end in the past with code 401: sign-out, then the login page, then the callback', async () => {
    const ctx = pageContext({ uid: 'u' })
    signOut.deleteUserInfo.mockImplementation(async () => ctx.order.push(['signed out']))
    const done = vi.fn(() => ctx.order.push(['done']))
    await api.expireResData(
      ctx,
      { data: { code: ANSWER_CODE.SIGNED_OUT, expire: NOW - DAY }, status: 200 },
      done,
    )
    expect(ctx.order).toEqual([['signed out'], ['push', { name: 'login' }], ['done']])
  })

  test('no membership: the text says so and the stored membership is removed; the day count stays', async () => {
    const ctx = pageContext({ expire: '到期时间：2025-01-01 ', day: 4 })
    await api.expireResData(ctx, { data: { code: ANSWER_CODE.OK, expire: 0 }, status: 200 })
    expect([ctx.appConfig.expire, ctx.appConfig.day]).toEqual(['尚未成为会员', 4])
    expect(preferences.removeFromLocalPrefs).toHaveBeenCalledWith(['expireTimestamp', 'expireTime', 'day'])
  })

  test.each([
    ['status 500 with a membership', { data: { code: ANSWER_CODE.OK, expire: NOW + DAY }, status: 500 }],
    ['status 502 with a text', { data: 'Bad Gateway', status: 502 }],
    ['an error message', { data: { code: 500, msg: '服务器繁忙' }, status: 200 }],
    ['a text', { data: 'busy', status: 200 }],
    ['an end that is no number', { data: { code: ANSWER_CODE.OK, expire: null }, status: 200 }],
  ])('%s says nothing of the membership: nothing changes, no callback', async (_, result) => {
    const ctx = pageContext({ expire: '到期时间：2099-01-01 ', day: 4 })
    const done = vi.fn()
    await api.expireResData(ctx, result, done)
    expect(
      [ctx.appConfig.expire, ctx.appConfig.day, done.mock.calls.length],
      'expiry, days and calls of done',
    ).toEqual(['到期时间：2099-01-01 ', 4, 0])
    expect(preferences.removeFromLocalPrefs).not.toHaveBeenCalled()
  })

  test.each([[''], [{}], [null]])(
    'an empty answer (%j) changes nothing and does not call back',
    async (data) => {
      const ctx = pageContext({ expire: 'before' })
      const done = vi.fn()
      await api.expireResData(ctx, { data, status: 200 }, done)
      expect([ctx.appConfig.expire, done.mock.calls.length], 'expiry and calls of done').toEqual([
        'before',
        0,
      ])
    },
  )

  test('queryExpire hands its answer to expireResData', async () => {
    const expire = NOW + 10.5 * DAY
    const ctx = pageContext({}, { data: { code: ANSWER_CODE.OK, expire }, status: 200 })
    const done = vi.fn()
    api.queryExpire(ctx, done)
    await vi.waitFor(() => expect(done).toHaveBeenCalledWith({ code: ANSWER_CODE.OK, expire }))
    expect(ctx.appConfig.day).toBe(10)
  })
})
