// How every caller reads a backend answer from the relay client's result.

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
