// The page's one way of running programs outside the page: execute-scope
// entries by name, and the companion programs beside the executable. Every
// request is checked by the shell facility against the page's scope entries.
import { execute, spawn } from './shell.js'

const SPAWN_ERROR_PREFIX = 'runCmdSidecarAsync error='

// Scope entries' tools answer in the system's code page.
const ENTRY_OPTIONS = Object.freeze({ sidecar: false, encoding: 'gbk' })

function companionOptions(directory) {
  return { cwd: directory, sidecar: true }
}

/**
 * Runs the execute-scope entry `name` to its end. Resolves with its standard
 * output when that is not empty, else its standard error; with "" when the
 * entry is refused or cannot run. Never rejects, logs nothing, ignores the
 * exit code.
 */
export async function runCmdSync(name, args) {
  let output
  try {
    output = await execute(name, args ?? [], ENTRY_OPTIONS)
  } catch {
    return ''
  }
  const stdout = typeof output?.stdout === 'string' ? output.stdout : ''
  if (stdout !== '') return stdout
  return typeof output?.stderr === 'string' ? output.stderr : ''
}

/**
 * Spawns the companion program `name` in `directory` and resolves with its
 * Child ({pid, kill()}) once it runs, or with null when it cannot be spawned.
 * Its output and its end are not watched.
 */
export async function runCmdSidecarAsync(name, args, directory) {
  console.log(args)
  try {
    return await spawn(name, args, companionOptions(directory))
  } catch (error) {
    console.log(SPAWN_ERROR_PREFIX + error)
    return null
  }
}

/**
 * Runs the companion program `name` in `directory` to its end, whatever its
 * exit code, and resolves with how it ended, {code, signal}; its output is
 * dropped. Rejects with the facility's text when it cannot be run.
 */
export async function runCmdSidecar(name, args, directory) {
  const ended = await execute(name, args, companionOptions(directory))
  return { code: ended?.code ?? null, signal: ended?.signal ?? null }
}

export const cmdRunner = Object.freeze({ runCmdSync, runCmdSidecarAsync, runCmdSidecar })
