// Request signing. The backend holds the same salt; it is a build setting, appended to the
// digested text and never sent.
import md5 from 'js-md5'

const SIGNING_SALT = import.meta.env.VITE_SIGNING_SALT

/**
 * The signature of a query text: its "=" removed, its "&"-separated pieces sorted by character
 * code (no locale rules), joined, the salt appended, and the MD5 of that in lowercase hex.
 */
export function getSign(query) {
  const pieces = query.replaceAll('=', '').split('&')
  pieces.sort()
  return md5(pieces.join('') + SIGNING_SALT)
}
