// How every caller reads a backend answer from the relay client's result.

// The answer codes that the relay client acts on itself, whichever call they answer: 401 signs
// the user out, 410 says the computer's clock is wrong. A caller leaves them alone.
export const CODE_SIGNED_OUT = 401
export const CODE_CLOCK_WRONG = 410
export const HANDLED_BY_RELAY = Object.freeze([CODE_SIGNED_OUT, CODE_CLOCK_WRONG])

/** Whether a result's `data` counts as no answer: nothing, zero, false, a blank text or {}. */
export function isEmptyAnswer(data) {
  if (!data) return true
  if (typeof data === 'string') return data.trim() === ''
  return typeof data === 'object' && Object.keys(data).length === 0
}

/** The answer object: the result's `data` when it is not empty, else an empty object. */
export function answerOf(result) {
  return isEmptyAnswer(result?.data) ? {} : result.data
}
