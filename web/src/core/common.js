// `common`: the page's utilities. Store access goes to the one settings file; every operation
// that touches it returns a promise and passes a failure on unchanged.
import { runCmdSync } from '../native/cmdRunner.js'
import { platform, version } from '../native/os.js'
import { appConfig } from './appConfig.js'
import { isEmpty } from './isEmpty.js'
import { settings } from './settingsFile.js'
import { getSign } from './sign.js'

/** The stored value, or "" when the key is absent or holds null. */
async function get(key) {
  console.log('get key=' + key)
  const value = await settings.get(key)
  return value ?? ''
}

/** Writes the value and saves the file; resolves after the save. */
async function set(key, value) {
  await settings.set(key, value)
  await settings.save()
}

async function remove(key) {
  await settings.delete(key)
  await settings.save()
}

function has(key) {
  return settings.has(key)
}

const twoDigits = (n) => String(n).padStart(2, '0')

/** The instant's local calendar date as "YYYY-MM-DD " (one trailing blank). */
function formatTime(ms) {
  const date = new Date(ms)
  return `${date.getFullYear()}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())} `
}

function parseStr(value) {
  return value !== undefined && value !== null && JSON.stringify(value) !== '{}'
}

/**
 * The device UUID: the value of the "get-uuid" entry's name=value output, trimmed; a new random
 * version-4 UUID when the entry gives nothing (it cannot be run on this system).
 */
async function getUUID() {
  const output = await runCmdSync('get-uuid')
  console.log('uuid=' + output)
  if (output === '') return crypto.randomUUID()
  const [, value = output] = output.split('=')
  return value.trim()
}

/** Builds the device information, stores it as `dev_prefs` and returns it. */
async function initSysInfo() {
  const sysver = await version()
  const platformName = await platform()
  const uuid = await getUUID()
  const record = { sysver, uuid, platform: platformName }
  try {
    await set(appConfig.keys.dev_prefs, JSON.stringify(record))
  } catch (error) {
    // a store that cannot save (its folder cannot be made) holds it for this run; the page goes on
    console.error('the device information cannot be stored:', error)
  }
  return record
}

// A disabled debug print: what callers pass to it appears nowhere.
function println() {}

export const common = Object.freeze({
  get,
  set,
  delete: remove,
  has,
  isEmpty,
  formatTime,
  parseStr,
  initSysInfo,
  getUUID,
  println,
  getSign,
})
