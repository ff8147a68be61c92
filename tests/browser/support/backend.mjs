// The backend stand-in for one browser test file: started in this process on a port of its own,
// reached by the page through the relay (host.mjs), and driven by the test through its control
// API. Devices are registered and signed in over HTTP as the client itself would do it.
import { Backend } from '../../../services/backend/backend.mjs'
import { signature } from '../../../services/backend/signing.mjs'
import { ANSWER_CODE } from '../../../web/src/core/answer.js'

// The backend's answer codes, as the page reads them.
export { ANSWER_CODE }

const BASE_PAR = '&pv=1.0&platform=win&versionCode=106&chn=www-pc'

/**
 * The stand-in on a port of its own, with the build's salt (SIGNING_SALT). Gives {backend, base,
 * control, ...}: `control(method, path, body)` calls its /control/ API.
 */
export async function startBackend() {
  const salt = process.env.SIGNING_SALT
  if (!salt) throw new Error('run through ctest: SIGNING_SALT is a build setting')
  const backend = new Backend({ salt })
  const base = `http://${await backend.listen('127.0.0.1', 0)}`

  async function control(method, path, body) {
    const response = await fetch(`${base}/control/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    if (!response.ok) throw new Error(`control ${method} ${path}: ${await response.text()}`)
    return response.json()
  }

  // A signed API call with the members in order, then basePar and t.
  async function call(name, members) {
    const query = members.map(([key, value]) => `${key}=${value}`).join('&') + BASE_PAR + `&t=${Date.now()}`
    const response = await fetch(`${base}/srv/${name}?${query}&sign=${signature(query, salt)}`)
    return response.json()
  }

  async function registerDevice() {
    const response = await fetch(
      `${base}/srv/winInstall?mac=&osVersion=12&uuid=u-${Math.random()}&t=${Date.now()}`,
    )
    return (await response.json()).cid
  }

  /** A device of the account `mobileNum`, signed in: {cid, uid, sid, maskMobileNum}. */
  async function signInDevice(mobileNum) {
    const cid = await registerDevice()
    await call('sendCd', [
      ['cid', cid],
      ['mobileNum', mobileNum],
    ])
    const { code } = await control('GET', `sms?mobileNum=${mobileNum}`)
    const answer = await call('qxlg', [
      ['cid', cid],
      ['mobileNum', mobileNum],
      ['verifyCode', code],
    ])
    if (answer.code !== ANSWER_CODE.OK) throw new Error(`signing in ${mobileNum}: ${JSON.stringify(answer)}`)
    const { uid, sid, maskMobileNum } = answer
    return { cid, uid, sid, maskMobileNum }
  }

  /** The queries of the calls made to `path` ("/srv/NAME"), oldest first. */
  async function queries(path) {
    return (await control('GET', 'requests'))
      .filter((request) => request.path === path)
      .map(({ query }) => query)
  }

  return { backend, base, control, registerDevice, signInDevice, queries, close: () => backend.close() }
}
