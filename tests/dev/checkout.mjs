// A checkout in a folder of the test's own, to drive ./dev without building the tree that the tests
// run in: the real script and front end (linked) and stand-ins (copied: node takes a program's
// real path for its own, and the stand-ins run only as the program named), and a build folder that
// is configured already, whose build tool has nothing to do, whose test list is the test's, and
// whose client only writes down how it was started and ended.
import { spawn } from 'node:child_process'
import {
  chmodSync,
  cpSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { randomUUID } from 'node:crypto'

const SOURCE = fileURLToPath(new URL('../..', import.meta.url))
const LINKED = ['dev', 'CMakeLists.txt', 'web']
export const CLIENT_NAME = 'Vantori加速器'

// The client: writes "started DISPLAY BUS-ADDRESS" and, at INT, TERM or HUP, the signal and whether its
// display still answered then; ends at the signal.
const CLIENT = `#!/bin/sh
log="$(dirname "$0")/client.log"
echo "started $DISPLAY $DBUS_SESSION_BUS_ADDRESS" >>"$log"
ended() {
  if xdpyinfo >/dev/null 2>&1; then shown=display; else shown=no-display; fi
  echo "$1 $shown" >>"$log"
  exit 0
}
trap 'ended INT' INT
trap 'ended TERM' TERM
trap 'ended HUP' HUP
while :; do sleep 0.1; done
`

/**
 * Lays the checkout. `settings` are the build settings in its cache (name: value); `tests` the
 * tests of its list (name: label or '' for none). Gives {root, build, run(args, options), close}.
 */
export function checkout({ settings = {}, tests = {} } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'vantori-dev-'))
  for (const name of LINKED) symlinkSync(join(SOURCE, name), join(root, name))
  cpSync(join(SOURCE, 'services'), join(root, 'services'), { recursive: true })
  const build = join(root, 'build')
  mkdirSync(join(build, 'CMakeFiles'), { recursive: true })
  const cache = {
    'CMAKE_GENERATOR:INTERNAL': 'Ninja',
    'CMAKE_PROJECT_NAME:STATIC': 'vantori',
    'CMAKE_MAKE_PROGRAM:FILEPATH': 'ninja',
    ...Object.fromEntries(Object.entries(settings).map(([name, value]) => [`${name}:STRING`, value])),
  }
  writeFileSync(
    join(build, 'CMakeCache.txt'),
    Object.entries(cache)
      .map(([key, value]) => `${key}=${value}\n`)
      .join(''),
  )
  writeFileSync(join(build, 'CMakeFiles', 'TargetDirectories.txt'), '')
  writeFileSync(join(build, 'build.ninja'), 'build client: phony\nbuild all: phony\ndefault all\n')
  // each test, when run, leaves a file of its name in the build folder
  writeFileSync(
    join(build, 'CTestTestfile.cmake'),
    Object.entries(tests)
      .map(
        ([name, label]) =>
          `add_test(${name} touch ran-${name})\n` +
          (label ? `set_tests_properties(${name} PROPERTIES LABELS ${label})\n` : ''),
      )
      .join(''),
  )
  writeFileSync(join(build, CLIENT_NAME), CLIENT)
  chmodSync(join(build, CLIENT_NAME), 0o755)
  const temporary = join(root, 'tmp')
  const runtime = join(root, 'runtime')
  mkdirSync(temporary)
  mkdirSync(runtime, { mode: 0o700 })
  // every process that ./dev starts carries this in its environment
  const mark = `VANTORI_DEV_TEST=${randomUUID()}`

  return {
    root,
    build,
    temporary,
    /**
     * Starts ./dev with ARGS without a display, in a process group of its own (detached). Gives
     * the child and `ended`, a promise of {status, signal, stderr}.
     */
    start(...args) {
      const env = { ...process.env, TMPDIR: temporary, XDG_RUNTIME_DIR: runtime }
      for (const name of ['DISPLAY', 'XAUTHORITY', 'DBUS_SESSION_BUS_ADDRESS', 'WAYLAND_DISPLAY']) {
        delete env[name]
      }
      const [key, value] = mark.split('=')
      env[key] = value
      const child = spawn(join(root, 'dev'), args, { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] })
      let stderr = ''
      child.stderr.setEncoding('utf8').on('data', (text) => (stderr += text))
      child.stdout.resume()
      child.stderrText = () => stderr
      child.ended = new Promise((resolve) =>
        child.on('close', (status, signal) => resolve({ status, signal, stderr })),
      )
      return child
    },
    /** What the client wrote down, one entry a line. */
    clientLog() {
      try {
        return readFileSync(join(build, 'client.log'), 'utf8').split('\n').filter(Boolean)
      } catch {
        return []
      }
    },
    /** The processes still running that a ./dev of this checkout started: "PID COMMAND" each. */
    leftRunning() {
      return marked(mark).map(({ pid, command }) => `${pid} ${command}`)
    },
    /** Ends what a failed run may have left running, and removes the checkout. */
    close() {
      for (const { pid } of marked(mark)) {
        try {
          process.kill(pid, 'SIGKILL')
        } catch {
          // gone meanwhile
        }
      }
      rmSync(root, { recursive: true, force: true })
    },
  }
}

// The processes whose environment holds MARK: [{pid, command}].
function marked(mark) {
  const found = []
  for (const name of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${name}/environ`, 'utf8').split('\0').includes(mark)) continue
      found.push({
        pid: Number(name),
        command: readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' '),
      })
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found
}
