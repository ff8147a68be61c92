import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { installHost } from '../testing/fakeHost.js'
import { ANSWER_CODE } from './answer.js'

const signOut = vi.hoisted(() => ({ deleteUserInfo: vi.fn(async () => {}) }))
const navigation = { router: { push: vi.fn() } }
const errorBox = { showErrorBox: vi.fn() }
vi.mock('../biz/signInState.js', () => signOut)

const { $http, TEXTS } = await import('./http.js')
const { appConfig } = await import('./appConfig.js')
const { SESSION_TEXTS, watchSession } = await import('../biz/session.js')
// as the page's entry wires them
watchSession({
  toLogin: () => navigation.router.push({ name: 'login' }),
  showError: (title, text) => errorBox.showErrorBox(title, text, true),
})

const { SIGNED_OUT, CLOCK_WRONG } = ANSWER_CODE

function answerWith(body, status = 200) {
  installHost(() => ({ status, header: {}, body, error: '' }))
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0))

beforeEach(() => {
  vi.clearAllMocks()
  vi.spyOn(console, 'log').mockImplementation(() => {})
})
afterEach(() => vi.restoreAllMocks())

test('every request goes to the API base address and is logged with its secrets masked', async () => {
  const host = installHost(() => ({ status: 200, header: {}, body: '{}', error: '' }))
  await $http.get('/srv/qxlg?cid=c&sid=s1&mobileNum=138&verifyCode=123456&autoToken=tok&uid=&sign=abc', {
    baseURL: 'https://other',
  })
  expect(host.messages()[0].args.request.url).toBe(
    `${appConfig.baseUrl}/srv/qxlg?cid=c&sid=s1&mobileNum=138&verifyCode=123456&autoToken=tok&uid=&sign=abc`,
  )
  expect(console.log).toHaveBeenCalledWith(
    TEXTS.sending,
    `${appConfig.baseUrl}/srv/qxlg?cid=c&sid=***&mobileNum=138&verifyCode=***&autoToken=***&uid=&sign=***`,
  )
})

describe('the response check', () => {
  test('code 401 signs out and then opens the login page, and the caller still gets the answer', async () => {
    let finishSignOut
    signOut.deleteUserInfo.mockImplementation(
      () =>
        new Promise((resolve) => {
          finishSignOut = resolve
        }),
    )
    answerWith(`{"code":${SIGNED_OUT}}`)
    const result = await $http.get('/srv/qxConnv2')
    expect(result.data).toEqual({ code: SIGNED_OUT })
    expect(signOut.deleteUserInfo, 'sign-outs').toHaveBeenCalledOnce()
    expect(navigation.router.push).not.toHaveBeenCalled()
    finishSignOut()
    await settle()
    expect(navigation.router.push).toHaveBeenCalledWith({ name: 'login' })
  })

  test('code 410 opens the clock error box, also when msg was written without quotes', async () => {
    answerWith(`{"code":${CLOCK_WRONG},"msg": 时间不对}`)
    const result = await $http.get('/srv/aupdate')
    expect(errorBox.showErrorBox).toHaveBeenCalledExactlyOnceWith(
      SESSION_TEXTS.clockTitle,
      SESSION_TEXTS.clockWrong,
      true,
    )
    expect(result.data).toBe(`{"code":${CLOCK_WRONG},"msg": 时间不对}`)
  })

  test.each([
    ['the code as a text', `{"code":"${SIGNED_OUT}"}`],
    ['an empty body', ''],
    ['a body that stays unreadable after the repair', `{"code":${SIGNED_OUT},`],
    ['JSON null', 'null'],
    ['success', `{"code":${ANSWER_CODE.OK}}`],
  ])('%s triggers nothing', async (_, body) => {
    answerWith(body)
    await expect($http.get('/srv/x')).resolves.toMatchObject({ status: 200 })
    await settle()
    expect(signOut.deleteUserInfo).not.toHaveBeenCalled()
    expect(errorBox.showErrorBox).not.toHaveBeenCalled()
  })

  test('a status other than 200 is checked like any answer', async () => {
    answerWith(`{"code":${SIGNED_OUT}}`, 500)
    await expect($http.get('/srv/x')).resolves.toMatchObject({
      statusText: 'Error',
      data: { code: SIGNED_OUT },
    })
    expect(signOut.deleteUserInfo, 'sign-outs').toHaveBeenCalledOnce()
  })

  test('a relay failure reaches the caller unchanged', async () => {
    installHost(() => {
      throw new Error('Request failed: timed out')
    })
    await expect($http.get('/srv/x')).rejects.toBe('Request failed: timed out')
  })
})
