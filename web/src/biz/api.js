// The backend calls. Each takes the page context first, builds its query in a fixed order
// (values as they stand, no percent-encoding), signs it, starts one GET through `$http` and
// returns at once; the outcome reaches the caller only through its callbacks.
import { ANSWER_CODE, answerOf, isEmptyAnswer } from '../core/answer.js'
import { SIGNED_OUT } from '../core/appConfig.js'
import { clock } from '../core/clock.js'
import { getValidIPv6 } from './ipv6.js'
import { deleteUserInfo, endMembership, keepMembership } from './signInState.js'

const DAY_MS = 86_400_000

export const API_TEXTS = Object.freeze({
  expiresOn: '到期时间：',
  // what the header says of nobody's membership, signed in or not
  noMembership: SIGNED_OUT.expire,
})

/** "cid=…&uid=…&sid=…" + basePar + "&t=…", the query most calls and every page address use. */
export function commonQuery(ctx, t = clock.now()) {
  const { cid, uid, sid, basePar } = ctx.appConfig
  return `cid=${cid}&uid=${uid}&sid=${sid}${basePar}&t=${t}`
}

// Starts the request. A failure of the request, or of the answer callback, goes to the failure
// callback; a call given none only logs it.
function startCall(ctx, path, query, { signed = true } = {}, onAnswer, onFailure) {
  const address = `${path}?${query}` + (signed ? `&sign=${ctx.common.getSign(query)}` : '')
  let request
  try {
    request = ctx.$http.get(address)
  } catch (error) {
    console.error('API request failed:', error)
    return
  }
  const handled = request.then((result) => onAnswer?.(result))
  handled.catch(onFailure ?? ((error) => console.warn(`${path} failed:`, error)))
}

// Signed GET of the common query followed by `extra`.
function commonCall(ctx, path, extra, onAnswer, onFailure) {
  startCall(ctx, path, commonQuery(ctx) + extra, {}, onAnswer, onFailure)
}

// "cid=…&uid=…&sid=…" + `members` + basePar + "&t=…": the calls that put their own members
// before the fixed tail.
function identityQuery(ctx, members) {
  const { cid, uid, sid, basePar } = ctx.appConfig
  return `cid=${cid}&uid=${uid}&sid=${sid}${members}${basePar}&t=${clock.now()}`
}

/** Device registration, unsigned; waits for the IPv6 probe before the request starts. */
export async function install(ctx, osVersion, uuid, onAnswer, onFailure) {
  const ipv6 = await getValidIPv6()
  const { _versionCode, _chn } = ctx.appConfig.appConfig
  const query =
    `mac=&osVersion=${osVersion}&uuid=${uuid}&versionCode=${_versionCode}` +
    `&channel=${_chn}&chn=${_chn}&ipv6=${ipv6}&t=${clock.now()}`
  startCall(ctx, '/srv/winInstall', query, { signed: false }, onAnswer, onFailure)
}

/** Membership; the answer goes to expireResData. A failed request changes nothing. */
export function queryExpire(ctx, done) {
  commonCall(ctx, '/srv/qxExpire', '', (result) => expireResData(ctx, result, done))
}

export function getBanner(ctx, onAnswer, onFailure) {
  startCall(ctx, '/srv/qxbanner', identityQuery(ctx, '&position=index'), {}, onAnswer, onFailure)
}

export function aupdate(ctx, onAnswer, onFailure) {
  startCall(ctx, '/srv/aupdate', identityQuery(ctx, '&position=index'), {}, onAnswer, onFailure)
}

/** The local proxy's options. */
export function acquire(ctx, onAnswer, onFailure) {
  commonCall(ctx, '/srv/qxConnv2', '', onAnswer, onFailure)
}

/** The SMS code for deleting the account. */
export function getWriteOffVC(ctx, mobileNum, onAnswer, onFailure) {
  const query = identityQuery(ctx, `&mobileNum=${mobileNum}&channel=writeoff`)
  startCall(ctx, '/srv/sendCd', query, {}, onAnswer, onFailure)
}

/** The SMS code for signing in. */
export function getsmsvc(ctx, mobileNum, onAnswer, onFailure) {
  const { cid, basePar } = ctx.appConfig
  startCall(
    ctx,
    '/srv/sendCd',
    `cid=${cid}&mobileNum=${mobileNum}${basePar}&t=${clock.now()}`,
    {},
    onAnswer,
    onFailure,
  )
}

/** Signing in; after a device-limit answer the state's uid and the kept token ride along. */
export function login(ctx, mobileNum, verifyCode, autoToken, onAnswer, onFailure) {
  const { cid, uid, basePar } = ctx.appConfig
  let query = `cid=${cid}&mobileNum=${mobileNum}&verifyCode=${verifyCode}${basePar}&t=${clock.now()}`
  if (uid) query += `&uid=${uid}`
  if (autoToken) query += `&autoToken=${autoToken}`
  startCall(ctx, '/srv/qxlg', query, {}, onAnswer, onFailure)
}

export function findLoginDevices(ctx, onAnswer, onFailure) {
  commonCall(ctx, '/srv/findLoginDevices', '', onAnswer, onFailure)
}

export function logOutDevice(ctx, logOutCid, logOutPlatform, onAnswer, onFailure) {
  commonCall(
    ctx,
    '/srv/logOutDevice',
    `&logOutCid=${logOutCid}&logOutPlatform=${logOutPlatform}`,
    onAnswer,
    onFailure,
  )
}

/** Deletes the account. */
export function writeoff(ctx, mobileNum, verifyCode, onAnswer, onFailure) {
  const query = identityQuery(ctx, `&mobileNum=${mobileNum}&verifyCode=${verifyCode}&channel=writeoff`)
  startCall(ctx, '/srv/frozen', query, {}, onAnswer, onFailure)
}

/**
 * The membership that ends at `expire` (ms since 1970) as seen now: its end date, the state's
 * text for it and the whole days left; null when it does not lie ahead.
 */
function runningMembership(ctx, expire, now = clock.now()) {
  if (!(expire > now)) return null
  const expireTime = ctx.common.formatTime(expire)
  return { expireTime, expire: API_TEXTS.expiresOn + expireTime, day: Math.trunc((expire - now) / DAY_MS) }
}

// What an answer says of the membership: its end (ms since 1970, 0 for none). An answer
// without it (a server's error, another message) says nothing.
function statesMembership(answer) {
  return Number.isFinite(answer.expire)
}

/**
 * The membership answer: state and `local_prefs` follow it; `done` gets the answer object. Only
 * an answer with status 200 that states the membership, or signs out, is passed on.
 */
export async function expireResData(ctx, result, done) {
  const answer = answerOf(result)
  if (isEmptyAnswer(result?.data) || result.status !== 200) return
  const running = runningMembership(ctx, answer.expire)
  if (running) {
    keepMembership(answer.expire, running).catch((error) =>
      console.error('storing the membership failed:', error),
    )
  } else if (answer.code === ANSWER_CODE.SIGNED_OUT) {
    await deleteUserInfo()
    ctx.$router.push({ name: 'login' })
  } else if (statesMembership(answer)) {
    endMembership().catch((error) => console.error('removing the membership failed:', error))
  } else {
    return
  }
  done?.(answer)
}
