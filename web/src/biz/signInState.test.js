import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { ANSWER_CODE } from '../core/answer.js'
import { installPageHost } from '../testing/fakeHost.js'

async function load(stored = {}, commands = {}) {
  vi.resetModules()
  const page = installPageHost({ stored, commands })
  const state = await import('./signInState.js')
  const { appConfig } = await import('../core/appConfig.js')
  return { ...state, appConfig, page }
}

// The members of the state that the sign-in writes.
const identity = ({ cid, uid, sid, maskMobileNum, expire }) => ({ cid, uid, sid, maskMobileNum, expire })

beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}))
afterEach(() => vi.restoreAllMocks())

describe('the start and the registration', () => {
  const ANOTHER_RUN = { cid: 'c0', uid: 'u0', sid: 's0', maskMobileNum: '139****1111', expire: '到期时间：x' }

  test.each([
    ['no client id', { uid: 'u1' }, ANOTHER_RUN],
    ['an empty client id', { cid: ' ', uid: 'u1' }, ANOTHER_RUN],
    [
      'a client id alone',
      { cid: 'c1', uid: '', sid: null },
      { cid: 'c1', uid: '', sid: '', maskMobileNum: '未登录', expire: '尚未成为会员' },
    ],
    [
      'a signed-in user',
      { cid: 'c1', uid: 'u1', sid: 's1', maskMobileNum: '138****0000', day: 3 },
      { cid: 'c1', uid: 'u1', sid: 's1', maskMobileNum: '138****0000', expire: '尚未成为会员' },
    ],
  ])('restoring a record with %s', async (_, prefs, expected) => {
    const state = await load()
    Object.assign(state.appConfig, ANOTHER_RUN)
    state.restore(prefs)
    expect(identity(state.appConfig)).toEqual(expected)
  })

  test("a registration: the client id at once, the store with the build's version", async () => {
    const state = await load({ local_prefs: '{"runned":"true"}' })
    const stored = state.keepRegistration({ code: ANSWER_CODE.OK, cid: 'c2', saveType: 1 })
    expect(state.appConfig.cid).toBe('c2')
    await stored
    expect(state.page.store.get('local_prefs')).toBe(
      '{"runned":"true","cid":"c2","saveType":1,"versionCode":106}',
    )
  })
})

describe('signing in', () => {
  test('a sign-in answer: the user in the state and after the stored members', async () => {
    const state = await load({ local_prefs: '{"cid":"c1"}' })
    await state.signIn({
      code: ANSWER_CODE.OK,
      uid: 'u1',
      maskMobileNum: '138****0000',
      sid: 's1',
      expire: 5,
    })
    expect(identity(state.appConfig)).toMatchObject({ uid: 'u1', sid: 's1', maskMobileNum: '138****0000' })
    expect(state.page.store.get('local_prefs')).toBe(
      '{"cid":"c1","uid":"u1","maskMobileNum":"138****0000","sid":"s1"}',
    )
  })

  test("a device-limit answer's user id is held for the next sign-in until the login page clears it", async () => {
    const state = await load()
    state.holdUidForNextSignIn('u9')
    expect(state.appConfig.uid).toBe('u9')
    state.clearUid()
    expect(state.appConfig.uid).toBe('')
    expect(state.page.messages().filter(({ cmd }) => cmd === 'plugin:store|set')).toEqual([])
  })
})

describe('the port', () => {
  test.each([
    ['nothing stored', '{}', null],
    ['an empty text', '{"localPort":""}', null],
    ['white space', '{"localPort":" "}', null],
    ['null', '{"localPort":null}', null],
    ['a port', '{"localPort":"12000"}', '12000'],
    ['the text 0', '{"localPort":"0"}', null],
    ['the text 00', '{"localPort":"00"}', null],
    ['a port with zeros', '{"localPort":"10800"}', '10800'],
    ['the number 0', '{"localPort":0}', null],
    ['false', '{"localPort":false}', null],
  ])('the stored port with %s', async (_, stored, port) => {
    const state = await load({ local_prefs: stored })
    expect(await state.storedPort()).toBe(port)
  })

  test.each([
    ['nothing stored', '{}', '1082'],
    ['a port', '{"localPort":"12000"}', '12000'],
    ['the number 0', '{"localPort":0}', '1082'],
    ['the text 0', '{"localPort":"0"}', '1082'],
  ])('the proxy port with %s, as text', async (_, stored, port) => {
    const state = await load({ local_prefs: stored })
    expect(await state.proxyPort()).toBe(port)
  })

  test('a confirmed port is the default at once and stored', async () => {
    const state = await load({ local_prefs: '{"cid":"c1"}' })
    const stored = state.keepPort('2080')
    expect(state.appConfig.appConfig._localPort).toBe('2080')
    await stored
    expect(await state.storedPort()).toBe('2080')
  })

  test('a port that cannot be stored leaves the default as it was', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const failingSet = () => {
      throw new Error('the settings file cannot be written')
    }
    const state = await load({ local_prefs: '{"cid":"c1"}' }, { 'plugin:store|set': failingSet })
    await expect(state.keepPort('2080')).rejects.toThrow()
    expect(state.appConfig.appConfig._localPort).toBe(1082)
    expect(await state.proxyPort()).toBe('1082')
  })
})

describe('local sign-out', () => {
  const signedIn = JSON.stringify({
    cid: 'c1',
    saveType: 1,
    versionCode: 106,
    uid: 'u1',
    sid: 's1',
    maskMobileNum: '138****0000',
    expireTimestamp: 1,
    expireTime: '2025-03-07 ',
    day: 3,
    runned: 'true',
    localPort: '12000',
    spProc: { pid: 9 },
  })

  function signInState(appConfig) {
    Object.assign(appConfig, {
      uid: 'u1',
      sid: 's1',
      maskMobileNum: '138****0000',
      expire: '到期时间：2025-03-07 ',
      day: 3,
    })
  }

  test('removes the user members, keeps the rest, and resets the state; a repeat changes nothing', async () => {
    const prefs = await load({ local_prefs: signedIn })
    signInState(prefs.appConfig)
    await prefs.deleteUserInfo()
    const kept =
      '{"cid":"c1","saveType":1,"versionCode":106,"runned":"true","localPort":"12000","spProc":{"pid":9}}'
    expect(prefs.page.store.get('local_prefs')).toBe(kept)
    const { uid, sid, maskMobileNum, expire, day } = prefs.appConfig
    expect({ uid, sid, maskMobileNum, expire, day }).toEqual({
      uid: '',
      sid: '',
      maskMobileNum: '未登录',
      expire: '尚未成为会员',
      day: 0,
    })
    await prefs.deleteUserInfo()
    expect(prefs.page.store.get('local_prefs')).toBe(kept)
  })

  test("waits for the acceleration page's stop hook once it exists", async () => {
    const prefs = await load({ local_prefs: signedIn })
    signInState(prefs.appConfig)
    const order = []
    window.stopSpeed = async () => {
      order.push(['stopSpeed', prefs.page.store.get('local_prefs').includes('"uid"'), prefs.appConfig.uid])
    }
    await prefs.deleteUserInfo()
    expect(order).toEqual([['stopSpeed', false, 'u1']])
  })
})
