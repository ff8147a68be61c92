// Loads the built page in Debian's chromium through playwright-core, the way the client's
// window serves it: from a loopback server of the built files, under the same script-source
// policy, with the native bridge answered by the test instead of the host.
//
// Each page's test file registers the shared hooks (pageFixture in fixture.mjs), which start
// one browser for the file (startBrowser) and open the test's pages in it (openPage); the file
// answers the commands its page needs in the session's `bridge`.
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, mkdirSync } from 'node:fs'
import { createServer } from 'node:http'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { extname, join, normalize, sep } from 'node:path'
import { fileURLToPath } from 'node:url'
import { answerCall, memoryHost } from './host.mjs'

const here = fileURLToPath(new URL('.', import.meta.url))
const WEB_DIR = join(here, '..', '..', '..', 'web')
// playwright-core is a dev package of the front end; take it from there.
const { chromium } = createRequire(join(WEB_DIR, 'package.json'))('playwright-core')

export const DIST = process.env.WEB_DIST ?? join(WEB_DIR, 'dist')
export const WINDOW = { width: 440, height: 680 }
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium'
// Never a browser download: the system's chromium, with nothing reaching outside.
const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
// The host's policy, to which its asset server adds the script source (see the manifest).
const BASE_POLICY = "default-src * data: blob: 'unsafe-inline' 'unsafe-eval' 'unsafe-hashes';"
const CONTENT_TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.svg': 'image/svg+xml',
}
export const IPC_KEY = 'browser-test-key'

/** Every built file by its path ("/index.html", "/assets/...") with its bytes. */
export function builtFiles(dist = DIST) {
  const files = new Map()
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name)
      if (statSync(path).isDirectory()) walk(path)
      else
        files.set(
          '/' +
            path
              .slice(dist.length + 1)
              .split(sep)
              .join('/'),
          readFileSync(path),
        )
    }
  }
  walk(dist)
  return files
}

function scriptSource(files) {
  const hashes = [...files]
    .filter(([path]) => path.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`)
  return `script-src 'self' ${hashes.join(' ')}`
}

async function servePage(dist) {
  const files = builtFiles(dist)
  const policy = `${BASE_POLICY} ${scriptSource(files)}`
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname))
    const bytes = files.get(path === '/' ? '/index.html' : path)
    if (!bytes) {
      response.writeHead(404).end()
      return
    }
    const type = CONTENT_TYPES[extname(path)] ?? 'application/octet-stream'
    const headers = { 'content-type': type, 'cache-control': 'no-store' }
    if (type === 'text/html') headers['content-security-policy'] = policy
    response.writeHead(200, headers).end(bytes)
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return { server, origin: `http://127.0.0.1:${server.address().port}` }
}

// The browser's environment, with a home of its own: chromium keeps its crash reports under the
// configuration folder whatever its profile, and the desktop settings it reads leave a cache.
function browserHome(home) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  }
}

/**
 * Starts the server and the browser for one test file. `bridge` maps a command name to its
 * answer: a function (args, call) returning the result or throwing the error text, or a
 * plain value. A command not in the map is refused, as the host refuses an unknown one. It
 * starts as an empty in-memory settings store (host.mjs), which the page needs to start.
 */
export async function startBrowser() {
  const { server, origin } = await servePage(DIST)
  const home = mkdtempSync(join(tmpdir(), 'vantori-browser-'))
  const context = await chromium.launchPersistentContext(join(home, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    env: browserHome(home),
    viewport: WINDOW,
    deviceScaleFactor: 1,
  })
  const session = {
    origin,
    context,
    bridge: memoryHost().bridge,
    calls: [],
    async close() {
      await context.close()
      await new Promise((resolve) => server.close(resolve))
      rmSync(home, { recursive: true, force: true })
    },
  }
  // The page's own probes of the build's IPv6 echo services never reach a stand-in that another
  // run on this machine may have there: the tests here answer as no service would.
  const echoServices = (process.env.IPV6_ECHO_URLS ?? '').split(',').filter(Boolean)
  await context.route(
    (url) => echoServices.some((echo) => url.href.startsWith(echo)),
    (route) => route.abort(),
  )
  await context.exposeBinding('__vantoriTestHost', async (_source, text) => {
    const call = JSON.parse(text)
    session.calls.push(call)
    if (call.key !== IPC_KEY) throw new Error('refused: wrong bridge key')
    return answerCall(session.bridge, call.cmd, call.args, call)
  })
  await context.addInitScript((key) => {
    window.__vantoriIpcKey = key
    window.webkit = {
      messageHandlers: { ipc: { postMessage: (text) => window.__vantoriTestHost(text) } },
    }
  }, IPC_KEY)
  return session
}

/**
 * Opens the page at a route ("/" is the start) and waits until it has mounted. Returns the
 * page with `problems`: every console error, page error, failed request and error status.
 */
export async function openPage(session, route = '/') {
  const page = await session.context.newPage()
  const problems = []
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`)
  })
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`))
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()}`))
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.status()}: ${response.url()}`)
  })
  page.problems = problems
  await page.goto(`${session.origin}/index.html#${route}`)
  await page.waitForFunction(() => document.querySelector('#app')?.childElementCount > 0)
  return page
}

/**
 * Waits until `check` gives something true (it may be async); gives that. After about four
 * seconds it fails, naming `what` it waited for (a text, or a function that tells it then).
 */
export async function until(what, check) {
  for (let tries = 0; tries < 200; tries++) {
    const value = await check()
    if (value) return value
    await new Promise((resolve) => setTimeout(resolve, 20))
  }
  throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`)
}

/** Saves a picture of the page for a person to look at, when the run asks for pictures. */
export async function screenshot(page, name) {
  const dir = process.env.BROWSER_SCREENSHOT_DIR
  if (!dir) return
  mkdirSync(dir, { recursive: true })
  // animations (a dialog's fade, the switch's move) shown at their end
  await page.screenshot({ path: join(dir, `${name}.png`), animations: 'disabled' })
}

/** Sets members of the page's shared state object (appConfig) and returns the whole object. */
export function setAppState(page, state = {}) {
  return page.evaluate((state) => {
    const { appConfig } = document.querySelector('#app').__vue_app__.config.globalProperties
    Object.assign(appConfig, state)
    return JSON.parse(JSON.stringify(appConfig))
  }, state)
}

/** Moves the page's router to `route`, as a link inside the page would. */
export function goTo(page, route) {
  return page.evaluate(
    (route) => document.querySelector('#app').__vue_app__.config.globalProperties.$router.push(route),
    route,
  )
}

/** Whether the element carries the class "disabled". */
export async function disabled(locator) {
  return (await locator.getAttribute('class')).split(' ').includes('disabled')
}

/** The confirm dialog as it is shown, not while it leaves. */
export const SHOWN_DIALOG = '.my-confirm:not(.confirm-fade-leave-active)'

/** Waits for the page's dialog; its title ('' without one) and its text as markup. */
export async function dialogShown(page) {
  const dialog = page.locator(SHOWN_DIALOG)
  await dialog.waitFor()
  const title = dialog.locator('.my-confirm-title')
  return {
    title: (await title.count()) > 0 ? await title.textContent() : '',
    text: await dialog.locator('.my-confirm-content').innerHTML(),
  }
}

/**
 * Holds the page's clock at the test's own time (the backend stand-in's): from then on the
 * page's timers run only as the test moves time on with page.clock.runFor. The browser
 * context's clock must have been installed before the page was opened, and is resumed with
 * context.clock.resume() before the next page is opened.
 */
export async function holdClock(page) {
  await page.clock.setSystemTime(Date.now())
  // a moment ahead, so that the held time never lies behind the page's
  await page.clock.pauseAt(Date.now() + 1000)
}

/** A dialog that is hidden leaves with an animation; by this time it is gone. */
export const DIALOG_LEAVE_MS = 500
/** A notice hides itself after 2000 ms; by this time it has left as well. */
export const NOTICE_GONE_MS = 2000 + DIALOG_LEAVE_MS
