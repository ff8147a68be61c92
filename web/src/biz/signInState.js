// The sign-in state: the device's client id, the signed-in user, the membership and the local
// proxy's port, in the shared state object and in `local_prefs`. This module alone writes those
// members of `appConfig`; pages and backend calls ask it for the change they mean.
import { SIGNED_OUT, appConfig } from '../core/appConfig.js'
import { isEmpty } from '../core/isEmpty.js'
import { getLocalPrefs, removeFromLocalPrefs, updateLocalPrefsWithObject } from './preferences.js'

// Members of `local_prefs` that belong to the membership, and all that belong to a signed-in user.
const MEMBERSHIP_MEMBERS = ['expireTimestamp', 'expireTime', 'day']
const USER_MEMBERS = ['uid', 'sid', 'maskMobileNum', ...MEMBERSHIP_MEMBERS]

/**
 * What the start page puts back from the stored record: the client id and the user, missing
 * ones as signed out; the membership is not stored as text, so it starts as none. A record
 * without a client id puts nothing back.
 */
export function restore(prefs) {
  if (isEmpty(prefs.cid)) return
  appConfig.cid = prefs.cid
  appConfig.uid = isEmpty(prefs.uid) ? '' : prefs.uid
  appConfig.sid = isEmpty(prefs.sid) ? '' : prefs.sid
  appConfig.maskMobileNum = isEmpty(prefs.maskMobileNum) ? SIGNED_OUT.maskMobileNum : prefs.maskMobileNum
  appConfig.expire = SIGNED_OUT.expire
}

/**
 * A registration's client id, stored with its save type and the version that registered; the
 * state takes the id at once, the returned promise settles with the store.
 */
export function keepRegistration({ cid, saveType }) {
  const stored = updateLocalPrefsWithObject({ cid, saveType, versionCode: appConfig.appConfig._versionCode })
  appConfig.cid = cid
  return stored
}

/** A successful sign-in answer: its user in the state, then in `local_prefs`. */
export async function signIn({ uid, maskMobileNum, sid }) {
  Object.assign(appConfig, { uid, maskMobileNum, sid })
  await updateLocalPrefsWithObject({ uid, maskMobileNum, sid })
}

/** After a device-limit answer the next sign-in carries the answer's user id. */
export function holdUidForNextSignIn(uid) {
  appConfig.uid = uid
}

/** The login page starts without the user id of an earlier attempt. */
export function clearUid() {
  appConfig.uid = ''
}

// The state of nobody signed in.
function signOut() {
  appConfig.uid = ''
  appConfig.sid = ''
  appConfig.maskMobileNum = SIGNED_OUT.maskMobileNum
  appConfig.expire = SIGNED_OUT.expire
  appConfig.day = 0
}

/** The local sign-out; harmless to repeat. */
export async function deleteUserInfo() {
  await removeFromLocalPrefs(USER_MEMBERS)
  // exists once the acceleration page has been shown; before that nothing can be running
  if (typeof window.stopSpeed === 'function') await window.stopSpeed()
  signOut()
}

/**
 * A membership that runs (see runningMembership): its text and days left in the state; its
 * end, end date and days in `local_prefs`, whose write the returned promise settles with.
 */
export function keepMembership(expireTimestamp, { expire, expireTime, day }) {
  appConfig.expire = expire
  appConfig.day = day
  return updateLocalPrefsWithObject({ expireTimestamp, expireTime, day })
}

/** No membership: the state says so and the stored one is removed; the day count stays. */
export function endMembership() {
  appConfig.expire = SIGNED_OUT.expire
  return removeFromLocalPrefs(MEMBERSHIP_MEMBERS)
}

// Zero as a number or as text ("0", "00"), or false.
const isZero = (value) => value === false || /^0+$/.test(String(value).trim())

/**
 * The port that the user confirmed on the port page, as stored; null when none is: absent,
 * blank, zero or false (none of which the port page stores).
 */
export async function storedPort() {
  const { localPort } = await getLocalPrefs()
  return isEmpty(localPort) || isZero(localPort) ? null : localPort
}

/** The stored port when there is one, else the default as it stands now; as text. */
export async function proxyPort() {
  return String((await storedPort()) ?? appConfig.appConfig._localPort)
}

/**
 * A port the user confirmed: the default in place of the build's for the rest of the run at
 * once, then stored for later runs. A port that cannot be stored is not used either: the page
 * says the save failed, so the default goes back to what it was.
 */
export async function keepPort(text) {
  const before = appConfig.appConfig._localPort
  appConfig.appConfig._localPort = text
  try {
    await updateLocalPrefsWithObject({ localPort: text })
  } catch (error) {
    appConfig.appConfig._localPort = before
    throw error
  }
}
