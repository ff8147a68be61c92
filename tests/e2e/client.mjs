// Drives the real client through WebKitWebDriver: the driver starts the test build with
// "--automation", scripts run in the real page, and the window is checked from outside with
// the X tools.
import { execFile, spawn } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { promisify } from 'node:util'
import { setTimeout as sleep } from 'node:timers/promises'
import { Backend } from '../../services/backend/backend.mjs'

const run = promisify(execFile)

export const CLIENT = requireEnv('CLIENT_UNDER_TEST')
export const CLIENT_RELEASE = requireEnv('CLIENT_RELEASE')
export const SEND_CLOSE_REQUEST = requireEnv('SEND_CLOSE_REQUEST')
export const DROP_ON_WINDOW = requireEnv('DROP_ON_WINDOW')

function requireEnv(name) {
  const value = process.env[name]
  if (!value) throw new Error(`${name} is not set; run the end-to-end tests through ctest`)
  return value
}

// The backend stand-in on a port of this run's own, which the test build's clients started from
// here on talk to (VANTORI_API_BASE_URL); `address` is where it listens, to listen there again.
export async function startBackend() {
  const { SIGNING_SALT } = process.env
  if (!SIGNING_SALT) throw new Error('run through ctest: SIGNING_SALT is a build setting')
  const backend = new Backend({ salt: SIGNING_SALT })
  const where = await backend.listen('127.0.0.1', 0)
  backend.address = ['127.0.0.1', backend.server.address().port]
  process.env.VANTORI_API_BASE_URL = `http://${where}`
  return backend
}

// A new private home, named from `prefix`, for the clients, the driver and the gsettings started
// from here on: it holds the store, the engine's data and cache, the state and the desktop's
// settings (the key file of GSETTINGS_BACKEND=keyfile). Its path.
export function usePrivateHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix))
  const folders = {
    HOME: home,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
    XDG_STATE_HOME: join(home, 'state'),
  }
  for (const folder of Object.values(folders)) mkdirSync(folder, { recursive: true })
  Object.assign(process.env, folders)
  return home
}

export async function freePort() {
  const server = createServer()
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const { port } = server.address()
  await new Promise((resolve) => server.close(resolve))
  return port
}

async function waitFor(what, probe, { tries = 100, every = 100 } = {}) {
  for (let i = 0; i < tries; i++) {
    const value = await probe().catch(() => undefined)
    if (value) return value
    await sleep(every)
  }
  throw new Error(`timed out waiting for ${what}`)
}

export class Client {
  static async launch() {
    return Client.#start(CLIENT)
  }

  // Like launch, and the client's standard output, standard error and exit status are kept:
  // the driver starts a small script that runs the client with its output in files and writes
  // its exit status when it ends (see output() and exitStatus()). The client leads a session
  // and a process group of its own, with its web processes, as a desktop session starts it, so
  // that a signal can reach the whole group as a terminal or a session sends it.
  static async launchRecorded() {
    const dir = mkdtempSync(join(tmpdir(), 'vantori-client-'))
    const record = {
      dir,
      stdout: join(dir, 'stdout'),
      stderr: join(dir, 'stderr'),
      status: join(dir, 'status'),
    }
    const script = join(dir, 'client.sh')
    const [out, err, status] = [record.stdout, record.stderr, record.status].map(shellQuote)
    // The status file appears whole, once the client has ended.
    writeFileSync(
      script,
      [
        '#!/bin/sh',
        `setsid ${shellQuote(CLIENT)} "$@" >${out} 2>${err}`,
        `echo $? >${status}.part && mv ${status}.part ${status}`,
        '',
      ].join('\n'),
    )
    chmodSync(script, 0o755)
    return Client.#start(script, record)
  }

  // Has the driver start `binary` with "--automation" and waits for the client's window.
  static async #start(binary, record) {
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore' })
    const client = new Client(driver, `http://127.0.0.1:${port}`)
    client.record = record
    try {
      await waitFor('the driver', async () => (await fetch(`${client.base}/status`)).ok)
      const session = await client.request('POST', '/session', {
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
        },
      })
      client.session = session.sessionId
      client.pid = await waitFor('the client process', async () => {
        const { stdout } = await run('pgrep', ['-n', '-f', `^${CLIENT}`])
        return Number(stdout.trim())
      })
      client.window = await waitFor('the window', () => client.findWindow())
    } catch (error) {
      await client.close()
      throw error
    }
    return client
  }

  constructor(driver, base) {
    this.driver = driver
    this.base = base
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const { value } = await response.json()
    if (!response.ok) throw new Error(`${method} ${path}: ${value.error} ${value.message}`)
    return value
  }

  // Runs the function's body in the page; `done` is the last argument of an async script.
  execute(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/sync`, { script, args })
  }

  executeAsync(script, ...args) {
    return this.request('POST', `/session/${this.session}/execute/async`, { script, args })
  }

  // The id of the page's first element that the selector matches, once there is one.
  element(selector) {
    return waitFor(`"${selector}" in the page`, async () => {
      const found = await this.request('POST', `/session/${this.session}/element`, {
        using: 'css selector',
        value: selector,
      })
      return Object.values(found)[0]
    })
  }

  // Presses the element as a user would, through the driver, once it can be pressed: a dialog
  // that is still fading in, or a page that has just drawn the element anew, are waited out.
  async click(selector) {
    for (let tries = 1; ; tries++) {
      const id = await this.element(selector)
      try {
        return await this.request('POST', `/session/${this.session}/element/${id}/click`, {})
      } catch (error) {
        if (tries >= 50 || !/not interactable|intercepted|stale element/.test(error.message)) throw error
        await sleep(100)
      }
    }
  }

  // Empties the field, then types the text into it key by key.
  async type(selector, text) {
    const id = await this.element(selector)
    await this.request('POST', `/session/${this.session}/element/${id}/clear`, {})
    await this.request('POST', `/session/${this.session}/element/${id}/value`, { text })
  }

  // Waits until the script (a function body) returns something true in the page; gives that.
  until(what, script, ...args) {
    return waitFor(what, () => this.execute(script, ...args), { tries: 300 })
  }

  untilRoute(hash) {
    return this.until(`the route ${hash}`, 'return location.hash === arguments[0];', hash)
  }

  untilText(selector, text) {
    return this.until(
      `"${text}" in ${selector}`,
      `const node = document.querySelector(arguments[0]);
      return node !== null && node.textContent.includes(arguments[1]);`,
      selector,
      text,
    )
  }

  untilGone(selector) {
    return this.until(`${selector} to go`, 'return !document.querySelector(arguments[0]);', selector)
  }

  // Presses the dialog's "确认" once the dialog has finished moving in: a press during its scale
  // animation can land beside the button.
  async confirmDialog() {
    await this.until(
      'the dialog to settle',
      `const dialog = document.querySelector('.my-confirm');
      return dialog !== null && dialog.getAnimations({ subtree: true }).length === 0;`,
    )
    await this.click('.confirm-btn')
  }

  // Signs `mobile` in on the login page with the SMS code that the backend stand-in sent, and
  // waits for the acceleration page.
  async signIn(backend, mobile) {
    await this.untilRoute('#/login')
    await this.type('#mobileNum', mobile)
    await this.click('.get-code')
    const code = await waitFor('the SMS code', async () => backend.accounts.codeFor('login', mobile))
    await this.type('#verifyCode', code)
    await this.click('.checkbox label')
    await this.click('.login-btn')
    await this.untilRoute('#/speed')
  }

  // Runs the body of an async function in the page, where `ctx` is the app's global properties
  // (ctx.biz, the business layer; ctx.appConfig) and `args` the further arguments; what it
  // returns, or {error} when it throws.
  inPage(script, ...args) {
    return this.executeAsync(
      `const args = [...arguments];
      const done = args.pop();
      const ctx = document.querySelector('#app').__vue_app__.config.globalProperties;
      (async () => { ${script} })().then(done, (error) => done({ error: String(error) }));`,
      ...args,
    )
  }

  navigate(url) {
    return this.request('POST', `/session/${this.session}/url`, { url })
  }

  // Calls a native command from the page, as the page's own bridge module would.
  invoke(message, { withKey = true } = {}) {
    return this.executeAsync(
      `const [message, withKey, done] = arguments;
       if (withKey) message.key = window.__vantoriIpcKey;
       window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(message))
         .then((ok) => done({ ok }), (error) => done({ error: error.message }));`,
      message,
      withKey,
    )
  }

  async findWindow() {
    const { stdout } = await run('xdotool', ['search', '--pid', String(this.pid), '--name', '^Vantori'])
    for (const id of stdout.split(/\s+/).filter(Boolean)) {
      if ((await this.windowInfo(id)).width > 10) return id
    }
    return undefined
  }

  async windowInfo(id = this.window) {
    const { stdout: info } = await run('xwininfo', ['-id', id])
    const { stdout: props } = await run('xprop', ['-id', id, '_NET_WM_NAME', 'WM_NORMAL_HINTS'])
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(\\d+)`))[1])
    const size = (label) =>
      props
        .match(new RegExp(`${label} size: (\\d+) by (\\d+)`))
        ?.slice(1)
        .map(Number)
    return {
      width: number('Width'),
      height: number('Height'),
      viewable: /Map State: IsViewable/.test(info),
      title: JSON.parse(props.match(/_NET_WM_NAME\(UTF8_STRING\) = (".*")/)?.[1] ?? '""'),
      minimumSize: size('minimum'),
      maximumSize: size('maximum'),
    }
  }

  sendCloseRequest() {
    return run(SEND_CLOSE_REQUEST, [this.window])
  }

  // Drops the addresses in the middle of the window, as a file manager or a browser would.
  drop(uris) {
    return run(DROP_ON_WINDOW, [this.window, '220', '340', ...uris])
  }

  // What a client from launchRecorded has written so far to 'stdout' or 'stderr'.
  output(stream = 'stdout') {
    return existsSync(this.record[stream]) ? readFileSync(this.record[stream], 'utf8') : ''
  }

  // Waits until a client from launchRecorded has ended, for `seconds` at most; its exit status.
  async exitStatus({ seconds = 30 } = {}) {
    const { status } = await waitFor(
      `the client to end within ${seconds} s`,
      async () =>
        existsSync(this.record.status) && { status: Number(readFileSync(this.record.status, 'utf8')) },
      { tries: seconds * 10 },
    )
    return status
  }

  // The name under which the client's tray icon is on the session bus.
  get trayBusName() {
    return `org.kde.StatusNotifierItem-${this.pid}-1`
  }

  // Calls a method of the tray icon's objects on the session bus, as a tray host would; the
  // reply in gdbus's text form. Rejects with gdbus's error text.
  async trayCall(objectPath, method, ...args) {
    const { stdout } = await run(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        this.trayBusName,
        '--object-path',
        objectPath,
        '--method',
        method,
        '--',
        ...args,
      ],
      { maxBuffer: 1 << 26 },
    )
    return stdout
  }

  // Chooses the tray's "退出"; the client may end before its answer to the click leaves it.
  async quitFromTray() {
    await this.trayCall('/MenuBar', 'com.canonical.dbusmenu.Event', '3', 'clicked', '<0>', '0').catch(
      (error) => {
        if (!/NoReply/.test(String(error))) throw error
      },
    )
  }

  // Whether the X input focus is on the client's window.
  async focused() {
    try {
      const { stdout } = await run('xdotool', ['getwindowfocus'])
      return stdout.trim() === this.window
    } catch {
      return false // the focus is on no window at all
    }
  }

  alive() {
    try {
      process.kill(this.pid, 0)
      return true
    } catch {
      return false
    }
  }

  // Ends the client and its driver, and removes what launchRecorded kept of it.
  async close() {
    if (this.pid) {
      try {
        process.kill(this.pid, 'SIGKILL')
      } catch {}
    }
    this.driver.kill()
    if (this.record) rmSync(this.record.dir, { recursive: true, force: true, maxRetries: 5 })
  }
}

// Starts the client once more, as a user would while a copy runs: {code, stdout, stderr} once
// it has ended; killed (code null) if it has not ended within `timeout` ms.
export function launchAgain(args, { cwd, env = process.env, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(CLIENT, args, { cwd, env, stdio: ['ignore', 'pipe', 'pipe'], timeout })
    let stdout = ''
    let stderr = ''
    child.stdout.on('data', (chunk) => (stdout += chunk))
    child.stderr.on('data', (chunk) => (stderr += chunk))
    child.on('error', reject)
    child.on('close', (code) => resolve({ code, stdout, stderr }))
  })
}

function shellQuote(text) {
  return `'${text.replaceAll("'", `'\\''`)}'`
}

export { waitFor }
