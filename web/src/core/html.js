// Texts that come from outside the page (the backend's `msg` and the like) are inserted into
// markup only through this, so they show as text and can never add elements.
import { isEmpty } from './isEmpty.js'

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c])
}

/** A notice's markup for the backend's `msg`: the text escaped, or `fallback` when it is empty. */
export function msgOr(msg, fallback) {
  return isEmpty(msg) ? fallback : escapeHtml(msg)
}
