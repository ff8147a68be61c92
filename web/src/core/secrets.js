// Values that must never reach a log in the clear: these members of a query or an answer.
const SECRET_NAMES = ['sid', 'verifyCode', 'autoToken', 'sign']
const SECRET_MEMBERS = new RegExp(`([?&](?:${SECRET_NAMES.join('|')})=)[^&\\s"]+`, 'g')
const MASK = '***'

/** The text with the value of every secret query member replaced by "***". */
export function maskSecrets(text) {
  return String(text).replace(SECRET_MEMBERS, `$1${MASK}`)
}

/** A copy of an answer record whose secret members read "***"; anything else as it is. */
export function maskSecretMembers(answer) {
  if (typeof answer !== 'object' || answer === null) return answer
  return Object.fromEntries(
    Object.entries(answer).map(([name, value]) => [name, SECRET_NAMES.includes(name) ? MASK : value]),
  )
}
