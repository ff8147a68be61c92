// The store facility: a key-value file in the client's per-user data folder.
// A Store is bound to the resource id the facility gave for its file; every
// method works on that file only.
import { OPERATIONS, invoke } from './bridge.js'

const { store } = OPERATIONS

export class Store {
  #rid

  constructor(rid) {
    this.#rid = rid
  }

  get rid() {
    return this.#rid
  }

  /** The value under key, or undefined when the key is absent (a stored null stays null). */
  async get(key) {
    const { exists, value } = await invoke(store.get, { rid: this.#rid, key })
    return exists ? value : undefined
  }

  /** Sets key in memory; save() writes the file. */
  async set(key, value) {
    await invoke(store.set, { rid: this.#rid, key, value })
  }

  has(key) {
    return invoke(store.has, { rid: this.#rid, key })
  }

  /** Whether the key was there. */
  delete(key) {
    return invoke(store.delete, { rid: this.#rid, key })
  }

  async clear() {
    await invoke(store.clear, { rid: this.#rid })
  }

  async reset() {
    await invoke(store.reset, { rid: this.#rid })
  }

  keys() {
    return invoke(store.keys, { rid: this.#rid })
  }

  values() {
    return invoke(store.values, { rid: this.#rid })
  }

  /** [[key, value], ...] */
  entries() {
    return invoke(store.entries, { rid: this.#rid })
  }

  length() {
    return invoke(store.length, { rid: this.#rid })
  }

  /** Reads the file again, dropping unsaved changes. */
  async reload() {
    await invoke(store.reload, { rid: this.#rid })
  }

  async save() {
    await invoke(store.save, { rid: this.#rid })
  }
}

/** Opens (or creates) the store file `path`; the same path gives the same rid. */
export async function loadStore(path) {
  const { rid } = await invoke(store.load, { path })
  return new Store(rid)
}
