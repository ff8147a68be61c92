// The backend's side of request signing. A signed query ends with "&sign=" and the signature
// of everything before it: the query's "=" removed, its "&"-separated pieces sorted by code
// unit, joined, the salt appended, and the MD5 of those UTF-8 bytes in lowercase hex.
import { createHash } from 'node:crypto'

const SIGN_MEMBER = '&sign='

export function signature(query, salt) {
  const pieces = query.replaceAll('=', '').split('&')
  // Array.prototype.sort compares UTF-16 code units, the order the client uses.
  const text = pieces.sort().join('') + salt
  return createHash('md5').update(text, 'utf8').digest('hex')
}

/**
 * Splits a raw query into the signed text and its signature. The signature is the last member;
 * anything without one gives { signed: query, sign: null }.
 */
export function splitSigned(query) {
  const at = query.lastIndexOf(SIGN_MEMBER)
  if (at < 0) return { signed: query, sign: null }
  return { signed: query.slice(0, at), sign: query.slice(at + SIGN_MEMBER.length) }
}

/** Whether the raw query carries a valid signature for this salt. */
export function isSignedBy(query, salt) {
  const { signed, sign } = splitSigned(query)
  return sign !== null && sign === signature(signed, salt)
}

/** The query's members by name, values exactly as sent (the client does not percent-encode). */
export function queryMembers(query) {
  const members = new Map()
  for (const piece of query.split('&')) {
    if (piece === '') continue
    const at = piece.indexOf('=')
    const name = at < 0 ? piece : piece.slice(0, at)
    if (!members.has(name)) members.set(name, at < 0 ? '' : piece.slice(at + 1))
  }
  return members
}
