// Texts that come from outside the page (the backend's `msg` and the like) are inserted into
// markup only through this, so they show as text and can never add elements.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ENTITIES[c])
}
