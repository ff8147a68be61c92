// How every caller reads a backend answer from the relay client's result.

// The backend's answer codes, by what they say.
export const ANSWER_CODE = Object.freeze({
  OK: 100,
  NO_MEMBERSHIP: 101,
  SIGNED_OUT: 401,
  CLOCK_WRONG: 410,
  DEVICE_LIMIT: 411,
})
// The codes that the relay client acts on itself, whichever call they answer (biz/session.js
// registers what they do). A caller shows no failure of its own for them; the membership and
// acceleration calls still go to the login page on SIGNED_OUT.
export const HANDLED_BY_RELAY = Object.freeze([ANSWER_CODE.SIGNED_OUT, ANSWER_CODE.CLOCK_WRONG])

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
