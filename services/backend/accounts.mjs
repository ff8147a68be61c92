// The backend stand-in's memory: registered devices, accounts with their sessions and
// membership, and the SMS codes it has sent. `saved()` and `Accounts.restore` carry all but the
// codes across runs (the stand-in's --state-file).
import { randomBytes, randomInt } from 'node:crypto'

const DAY_MS = 86_400_000

export const CODE_PURPOSE = Object.freeze({ login: 'login', writeoff: 'writeoff' })

export function maskMobileNum(mobileNum) {
  return mobileNum.slice(0, 3) + '****' + mobileNum.slice(-4)
}

function token() {
  return randomBytes(16).toString('hex')
}

// "2026-12-14 09:05:33" in the stand-in's local time.
function loginDate(now) {
  const d = new Date(now)
  const two = (n) => String(n).padStart(2, '0')
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  )
}

export class Accounts {
  constructor({ membershipDays }) {
    this.membershipDays = membershipDays
    this.devices = new Map() // cid -> { cid, uuid, osVersion, ipv6 }
    this.byMobile = new Map() // mobileNum -> account
    this.codes = new Map() // `${purpose}:${mobileNum}` -> code
    this.deviceLimit = 2
    this.nextUid = 10001
  }

  register({ uuid, osVersion, ipv6 }) {
    const cid = 'c' + token().slice(0, 20)
    this.devices.set(cid, { cid, uuid, osVersion, ipv6 })
    return cid
  }

  account(mobileNum) {
    let account = this.byMobile.get(mobileNum)
    if (!account) {
      account = {
        uid: String(this.nextUid++),
        mobileNum,
        expire: this.membershipDays > 0 ? Date.now() + this.membershipDays * DAY_MS : 0,
        sessions: new Map(), // cid -> { sid, loginDate }
        pending: new Map(), // cid -> autoToken of a sign-in refused at the device limit
      }
      this.byMobile.set(mobileNum, account)
    }
    return account
  }

  byUid(uid) {
    for (const account of this.byMobile.values()) if (account.uid === uid) return account
    return undefined
  }

  sendCode(purpose, mobileNum) {
    const code = String(randomInt(0, 1_000_000)).padStart(6, '0')
    this.codes.set(`${purpose}:${mobileNum}`, code)
    return code
  }

  codeFor(purpose, mobileNum) {
    return this.codes.get(`${purpose}:${mobileNum}`)
  }

  takeCode(purpose, mobileNum) {
    this.codes.delete(`${purpose}:${mobileNum}`)
  }

  /** The account whose session (uid, sid) is live, or undefined. */
  session(uid, sid) {
    const account = uid ? this.byUid(uid) : undefined
    if (!account || !sid) return undefined
    for (const session of account.sessions.values()) if (session.sid === sid) return account
    return undefined
  }

  /** The account that refused this device at its limit, so it may list and sign out devices. */
  pending(uid, cid) {
    const account = uid ? this.byUid(uid) : undefined
    return account?.pending.has(cid) ? account : undefined
  }

  /**
   * Signs the device in: { sid } on success, { autoToken } when the account is already signed
   * in on as many other devices as it may be. A token from an earlier refusal is kept.
   */
  signIn(account, cid, now) {
    const others = [...account.sessions.keys()].filter((other) => other !== cid)
    if (others.length >= this.deviceLimit) {
      const autoToken = account.pending.get(cid) ?? token()
      account.pending.set(cid, autoToken)
      return { autoToken }
    }
    const sid = token()
    account.pending.delete(cid)
    account.sessions.set(cid, { sid, loginDate: loginDate(now) })
    return { sid }
  }

  devicesOf(account) {
    return [...account.sessions].map(([cid, session]) => {
      const device = this.devices.get(cid)
      return {
        cid,
        deviceTag: 'PC',
        device: 'Vantori-' + cid.slice(1, 7),
        osVersion: device?.osVersion || 'undefined',
        loginDate: session.loginDate,
        platform: 'win',
      }
    })
  }

  signOutDevice(account, cid) {
    return account.sessions.delete(cid)
  }

  remove(account) {
    this.byMobile.delete(account.mobileNum)
  }

  setMembership(mobileNum, expire) {
    this.account(mobileNum).expire = expire
  }

  /** Devices, accounts, sessions and memberships as JSON, for the next run. */
  saved() {
    return { ...this.snapshot(), nextUid: this.nextUid }
  }

  /** The accounts that `saved()` gave; throws when `saved` is not such a record. */
  static restore(saved, { membershipDays }) {
    const accounts = new Accounts({ membershipDays })
    accounts.deviceLimit = saved.deviceLimit
    accounts.nextUid = saved.nextUid
    for (const device of saved.devices) accounts.devices.set(device.cid, device)
    for (const { uid, mobileNum, expire, sessions, pending } of saved.accounts) {
      accounts.byMobile.set(mobileNum, {
        uid,
        mobileNum,
        expire,
        sessions: new Map(sessions.map(({ cid, sid, loginDate }) => [cid, { sid, loginDate }])),
        pending: new Map(pending.map(({ cid, autoToken }) => [cid, autoToken])),
      })
    }
    return accounts
  }

  /** What tests look at: accounts without their secrets' internals. */
  snapshot() {
    return {
      deviceLimit: this.deviceLimit,
      devices: [...this.devices.values()],
      accounts: [...this.byMobile.values()].map((account) => ({
        uid: account.uid,
        mobileNum: account.mobileNum,
        expire: account.expire,
        sessions: [...account.sessions].map(([cid, { sid, loginDate }]) => ({ cid, sid, loginDate })),
        pending: [...account.pending].map(([cid, autoToken]) => ({ cid, autoToken })),
      })),
    }
  }
}
