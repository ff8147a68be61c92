// Query members whose values must never reach a log in the clear.
const SECRET_MEMBERS = /([?&](?:sid|verifyCode|autoToken|sign)=)[^&\s"]+/g

/** The text with the value of every secret query member replaced by "***". */
export function maskSecrets(text) {
  return String(text).replace(SECRET_MEMBERS, '$1***')
}
