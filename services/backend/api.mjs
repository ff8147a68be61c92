// The backend's calls under /srv/: what each reads from its query and what it answers. Every
// answer is a JSON object with a numeric `code`: 100 success, 101 no membership, 401 the
// sign-in is no longer valid, 410 the client's clock is off, 411 the account's device limit is
// reached; other codes are the stand-in's own refusals, each with a `msg`.
import { CODE_PURPOSE, maskMobileNum } from './accounts.mjs'

const MOBILE_NUM = /^1\d{10}$/

export const TEXTS = Object.freeze({
  signedOut: '登录已失效，请重新登录',
  badMobile: '手机号码格式不正确',
  otherMobile: '手机号码与当前账号不符',
  badCode: '验证码错误',
  badToken: '登录凭证已失效，请重新获取验证码',
  deviceLimit: '登录设备数已达上限，请下线其他设备后重试',
  noMembership: '尚未成为会员',
  noDevice: '该设备已下线',
  deviceList: '最多支持2台不同设备同时登录',
})

const answer = (code, fields = {}) => ({ code, msg: fields.msg ?? 'success', ...fields })
const signedOut = () => answer(401, { msg: TEXTS.signedOut })

// The account behind the query's uid and sid, or the 401 answer.
function withSession(backend, members, then) {
  const account = backend.accounts.session(members.get('uid'), members.get('sid'))
  return account ? then(account) : signedOut()
}

// Banners and updates need no sign-in, but a stale one is reported as everywhere else.
function withOptionalSession(backend, members, then) {
  if (!members.get('uid')) return then()
  return withSession(backend, members, () => then())
}

// Listing and signing out devices is open to a live session, and to a device that the account's
// limit has just refused, so that its user can make room.
function withSessionOrPending(backend, members, then) {
  const { accounts } = backend
  const account =
    accounts.session(members.get('uid'), members.get('sid')) ??
    accounts.pending(members.get('uid'), members.get('cid'))
  return account ? then(account) : signedOut()
}

const routes = {
  winInstall(backend, members) {
    const cid = backend.accounts.register({
      uuid: members.get('uuid') ?? '',
      osVersion: members.get('osVersion') ?? '',
      ipv6: members.get('ipv6') ?? '',
    })
    return answer(100, { cid, saveType: 1 })
  },

  sendCd(backend, members) {
    const mobileNum = members.get('mobileNum') ?? ''
    if (members.get('channel') === 'writeoff') {
      return withSession(backend, members, (account) => {
        if (mobileNum !== maskMobileNum(account.mobileNum)) return answer(102, { msg: TEXTS.otherMobile })
        backend.sendCode(CODE_PURPOSE.writeoff, account.mobileNum)
        return answer(100)
      })
    }
    if (!MOBILE_NUM.test(mobileNum)) return answer(102, { msg: TEXTS.badMobile })
    backend.sendCode(CODE_PURPOSE.login, mobileNum)
    return answer(100)
  },

  qxlg(backend, members) {
    const { accounts } = backend
    const mobileNum = members.get('mobileNum') ?? ''
    if (!MOBILE_NUM.test(mobileNum)) return answer(102, { msg: TEXTS.badMobile })
    const code = accounts.codeFor(CODE_PURPOSE.login, mobileNum)
    if (!code || members.get('verifyCode') !== code) return answer(103, { msg: TEXTS.badCode })
    const account = accounts.account(mobileNum)
    const cid = members.get('cid') ?? ''
    const autoToken = members.get('autoToken')
    if (autoToken && autoToken !== account.pending.get(cid)) return answer(105, { msg: TEXTS.badToken })
    const outcome = accounts.signIn(account, cid, backend.now())
    if (outcome.autoToken) {
      return answer(411, { msg: TEXTS.deviceLimit, autoToken: outcome.autoToken, uid: account.uid })
    }
    accounts.takeCode(CODE_PURPOSE.login, mobileNum)
    return answer(100, { uid: account.uid, sid: outcome.sid, maskMobileNum: maskMobileNum(mobileNum) })
  },

  qxExpire(backend, members) {
    if (!members.get('uid')) return answer(101, { msg: TEXTS.noMembership, expire: 0 })
    return withSession(backend, members, (account) => answer(100, { expire: account.expire }))
  },

  qxbanner(backend, members) {
    return withOptionalSession(backend, members, () => backend.banners)
  },

  aupdate(backend, members) {
    return withOptionalSession(backend, members, () => answer(100, backend.update))
  },

  qxConnv2(backend, members) {
    return withSession(backend, members, (account) => {
      if (account.expire <= backend.now()) return answer(101, { msg: TEXTS.noMembership })
      return answer(100, { data: backend.options })
    })
  },

  findLoginDevices(backend, members) {
    return withSessionOrPending(backend, members, (account) =>
      answer(100, { msg: TEXTS.deviceList, data: backend.accounts.devicesOf(account) }),
    )
  },

  logOutDevice(backend, members) {
    return withSessionOrPending(backend, members, (account) => {
      const removed = backend.accounts.signOutDevice(account, members.get('logOutCid') ?? '')
      return removed ? answer(100) : answer(104, { msg: TEXTS.noDevice })
    })
  },

  frozen(backend, members) {
    return withSession(backend, members, (account) => {
      const { accounts } = backend
      if (members.get('mobileNum') !== maskMobileNum(account.mobileNum)) {
        return answer(102, { msg: TEXTS.otherMobile })
      }
      const code = accounts.codeFor(CODE_PURPOSE.writeoff, account.mobileNum)
      if (!code || members.get('verifyCode') !== code) return answer(103, { msg: TEXTS.badCode })
      accounts.takeCode(CODE_PURPOSE.writeoff, account.mobileNum)
      accounts.remove(account)
      return answer(100)
    })
  },
}

/** The call of an API path ("/srv/NAME"), or undefined. */
export function apiCall(name) {
  return Object.hasOwn(routes, name) ? routes[name] : undefined
}

/** The one call that carries no signature. */
export const UNSIGNED_CALLS = new Set(['winInstall'])
