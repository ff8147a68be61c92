// A confirmation's action gets the click event from the confirm button and this text from a
// press outside the dialog's box, which must never run it.
export const CLICK_CANCEL = 'clickCancel'

/** The action as a dialog handler that runs it on the confirm button only. */
export function confirmOnly(action) {
  return (pressed) => (pressed === CLICK_CANCEL ? undefined : action())
}
