// The preference operations: the two records kept as compact JSON texts in the settings file.
// Every write of `local_prefs` (merge or remove) waits for the one before it, so that two
// overlapping changes cannot lose each other.
import { appConfig } from '../core/appConfig.js'
import { common } from '../core/common.js'

const { local_prefs, dev_prefs } = appConfig.keys

let lastWrite = Promise.resolve()

function serialised(write) {
  const run = lastWrite.then(write, write)
  lastWrite = run.catch(() => {})
  return run
}

// How deep a stored record may nest, as in the native store: far above anything the page writes.
const NESTING_LIMIT = 500

// Whether the JSON text's values nest deeper than the limit. Counted before parsing, without
// building anything, so that a text nested far deeper exhausts no parser's or writer's stack.
function nestsTooDeep(text) {
  let depth = 0
  let inString = false
  for (let i = 0; i < text.length; i++) {
    const c = text[i]
    if (inString) {
      if (c === '\\') i++
      else if (c === '"') inString = false
    } else if (c === '"') inString = true
    else if (c === '{' || c === '[') {
      if (++depth > NESTING_LIMIT) return true
    } else if (c === '}' || c === ']') depth--
  }
  return false
}

function parsed(text) {
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

const isRecord = (value) => typeof value === 'object' && value !== null && !Array.isArray(value)

// The record stored under `key`; null when there is none, or when what is stored is no record
// (not JSON, not an object, nested too deep): that counts as absent, and the next write
// replaces it.
async function readRecord(key) {
  const text = await common.get(key)
  if (common.isEmpty(text)) return null
  const record = typeof text === 'string' && !nestsTooDeep(text) ? parsed(text) : undefined
  if (isRecord(record)) return record
  console.error(`the stored ${key} is not a record; taken as absent`)
  return null
}

export async function getDevInfo() {
  return (await readRecord(dev_prefs)) ?? common.initSysInfo()
}

export async function getLocalPrefs() {
  return (await readRecord(local_prefs)) ?? {}
}

export function updateLocalPrefs(name, value) {
  return updateLocalPrefsWithObject({ [name]: value })
}

/** Merges the members into `local_prefs`: existing ones keep their place, new ones go last. */
export function updateLocalPrefsWithObject(record) {
  return serialised(async () => {
    const stored = await readRecord(local_prefs)
    await common.set(local_prefs, JSON.stringify(stored ? Object.assign(stored, record) : record))
  })
}

/** Deletes the named members; with no record stored, writes nothing. */
export function removeFromLocalPrefs(names) {
  return serialised(async () => {
    const record = await readRecord(local_prefs)
    if (!record) return
    for (const name of names) delete record[name]
    await common.set(local_prefs, JSON.stringify(record))
  })
}

export async function fistRun() {
  const { runned } = await getLocalPrefs()
  return runned === undefined || runned === null
}

export function setRunned() {
  return updateLocalPrefs('runned', 'true')
}
