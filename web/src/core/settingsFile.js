// The page's persisted state: one store file, opened once before the rest of the page is
// defined and never closed. A page that cannot open it stops here and does not mount.
import { loadStore } from '../native/store.js'

export const SETTINGS_FILE = '.settings.dat'

export const settings = await loadStore(SETTINGS_FILE)
