// What the benchmarks that drive the real client set up around it: a private home, and a
// signed-in member in the page.
import { freePort, usePrivateHome } from '../tests/e2e/client.mjs'

/**
 * A new private home for the clients started from here on, as the end-to-end tests have one,
 * with the single-instance socket in it too; the benchmarks do not run under ctest, so the
 * desktop's proxy settings are put in a key file here. Its path.
 */
export function useBenchHome() {
  const home = usePrivateHome('vantori-bench-')
  Object.assign(process.env, { XDG_RUNTIME_DIR: home, GSETTINGS_BACKEND: 'keyfile' })
  return home
}

/**
 * Signs the account of `mobileNum` in on the page's device at the backend stand-in and leaves
 * the page as the login page and the first press of the switch leave it: the identity in its
 * state and in its store, consent given, a free local port chosen.
 */
export async function signInMember(client, backend, mobileNum) {
  const cid = await client.inPage('return ctx.appConfig.cid;')
  const account = backend.accounts.account(mobileNum)
  const { sid } = backend.accounts.signIn(account, cid, Date.now())
  if (!sid) throw new Error(`the stand-in signed ${mobileNum} in on no more devices`)
  await client.inPage(
    `const [uid, sid, localPort] = args;
    Object.assign(ctx.appConfig, { uid, sid });
    await ctx.biz.updateLocalPrefsWithObject({ uid, sid, runned: 'true', localPort });`,
    account.uid,
    sid,
    String(await freePort()),
  )
}
