// Leaving the page: the membership route, and addresses opened in the default browser.
import { maskSecrets } from '../core/secrets.js'
import { open } from '../native/shell.js'
import { commonQuery } from './api.js'

/** The membership page for a signed-in user, the login page otherwise. */
export function goVip(ctx) {
  ctx.$router.push({ name: ctx.appConfig.uid ? 'vip' : 'login' })
}

/**
 * Opens the address in the default browser; resolves with whether it opened, never rejects. A
 * refused address opens nothing. A caller with nothing to say about a failure need not wait.
 */
export function openLink(address) {
  return open(address).then(
    () => true,
    (error) => {
      console.warn('openLink:', maskSecrets(error))
      return false
    },
  )
}

/** A signed browser page: baseUrl + path + "?" + the common query + "&sign=" + its signature. */
export function signedPageAddress(ctx, path) {
  const query = commonQuery(ctx)
  return `${ctx.appConfig.baseUrl}${path}?${query}&sign=${ctx.common.getSign(query)}`
}
