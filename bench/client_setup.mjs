// What the benchmarks that drive the real client set up around it: a private home, and a
// signed-in member in the page.
import { mkdtempSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { freePort } from '../tests/e2e/client.mjs'

/**
 * A new private home for the clients started from here on: the store, the engine's data and
 * cache, the single-instance socket and the desktop's proxy settings (a key file). Its path.
 */
export function usePrivateHome() {
  const home = mkdtempSync(join(tmpdir(), 'vantori-bench-'))
  Object.assign(process.env, {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_RUNTIME_DIR: home,
    GSETTINGS_BACKEND: 'keyfile',
  })
  return home
}

/**
 * Signs the account of `mobileNum` in on the page's device at the backend stand-in and leaves
 * the page as the login page and the first press of the switch leave it: the identity in its
 * state and in its store, consent given, a free local port chosen.
 */
export async function signInMember(client, backend, mobileNum) {
  const cid = await client.execute(
    'return document.querySelector("#app").__vue_app__.config.globalProperties.appConfig.cid;',
  )
  const account = backend.accounts.account(mobileNum)
  const { sid } = backend.accounts.signIn(account, cid, Date.now())
  if (!sid) throw new Error(`the stand-in signed ${mobileNum} in on no more devices`)
  await client.executeAsync(
    `const [uid, sid, localPort, done] = arguments;
    const ctx = document.querySelector('#app').__vue_app__.config.globalProperties;
    Object.assign(ctx.appConfig, { uid, sid });
    ctx.biz.updateLocalPrefsWithObject({ uid, sid, runned: 'true', localPort }).then(done);`,
    account.uid,
    sid,
    String(await freePort()),
  )
}
