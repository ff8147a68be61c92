// The notification facility: a desktop notification whose title is the text.
import { OPERATIONS, invoke } from './bridge.js'

/** Shows a notification; `options` is the title text or {title, body}. */
export async function sendNotification(options) {
  const { title, body } = typeof options === 'string' ? { title: options } : options
  await invoke(OPERATIONS.notification.notify, { title, body })
}
