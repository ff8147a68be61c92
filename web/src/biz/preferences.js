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

function parseRecord(key, text) {
  const record = JSON.parse(text)
  if (typeof record !== 'object' || record === null || Array.isArray(record)) {
    throw new TypeError(`the stored ${key} is not a record`)
  }
  return record
}

export async function getDevInfo() {
  const text = await common.get(dev_prefs)
  if (common.isEmpty(text)) return common.initSysInfo()
  return parseRecord(dev_prefs, text)
}

export async function getLocalPrefs() {
  const text = await common.get(local_prefs)
  return common.isEmpty(text) ? {} : parseRecord(local_prefs, text)
}

export function updateLocalPrefs(name, value) {
  return updateLocalPrefsWithObject({ [name]: value })
}

/** Merges the members into `local_prefs`: existing ones keep their place, new ones go last. */
export function updateLocalPrefsWithObject(record) {
  return serialised(async () => {
    const text = await common.get(local_prefs)
    const merged = common.isEmpty(text) ? record : Object.assign(parseRecord(local_prefs, text), record)
    await common.set(local_prefs, JSON.stringify(merged))
  })
}

/** Deletes the named members; with nothing stored, writes nothing. */
export function removeFromLocalPrefs(names) {
  return serialised(async () => {
    const text = await common.get(local_prefs)
    if (common.isEmpty(text)) return
    const record = parseRecord(local_prefs, text)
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
