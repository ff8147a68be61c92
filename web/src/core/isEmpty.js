/** True for an absent value, null, and a text that is empty or only white space. */
export function isEmpty(value) {
  if (value === undefined || value === null) return true
  return typeof value === 'string' && value.trim() === ''
}
