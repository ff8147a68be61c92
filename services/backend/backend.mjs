#!/usr/bin/env node
// Backend API stand-in: the service's backend as the client meets it, kept in memory.
//
// Usage:
//   node backend.mjs --salt SALT [--host ADDRESS] [--port N] [--clock-tolerance-ms N]
//                    [--membership-days N] [--state-file PATH]
//
//   --salt SALT              the signing salt, the same as the client's build
//   --host ADDRESS           address to listen on, default 127.0.0.1
//   --port N                 TCP port, default 0 (the system chooses)
//   --clock-tolerance-ms N   how far a query's "t" may be from the stand-in's clock before the
//                            answer is 410, default 300000
//   --membership-days N      membership that a new account starts with, default 30 (0: none)
//   --state-file PATH        keep devices, accounts, sessions and memberships in this file, so
//                            that a user signed in at one run still is at the next; read at
//                            start (a file that cannot be read is reported and set aside),
//                            written again whenever a call has changed them
//
// When ready it prints "listening on ADDRESS:PORT" to standard output; every SMS code it sends
// is printed there too ("SMS code for MOBILE (PURPOSE): CODE"). It runs until it is killed.
//
// What it serves:
//   GET /srv/NAME?QUERY      the API calls (api.mjs). Each query is checked first: a missing or
//                            wrong "sign" (every call but winInstall) answers HTTP 403 with
//                            code 403; a "t" off by more than the tolerance answers code 410.
//   GET /h5/PAGE?QUERY       the signed browser pages (pages.mjs), checked the same way
//   GET /about/PAGE          the fixed outside pages: intro.html, agreement.html, version.html
//   GET /static/banner-N.svg the default banners' pictures
//   GET /download/NAME       the update's download page
//
// Control, for tests and for trying things by hand (JSON in and out):
//   POST   /control/reset         back to the state at start
//   GET    /control/state         devices, accounts, sessions and pending sign-ins
//   GET    /control/requests      the last 1000 requests: {method, path, query, code}
//   DELETE /control/requests      forget them
//   GET    /control/sms?mobileNum=M[&purpose=login|writeoff]   {code} of the last code sent
//   PUT    /control/membership    {mobileNum, expire (ms since 1970, 0: none)} or {mobileNum, days}
//   PUT    /control/banners       any JSON: the body of every later banner answer
//   PUT    /control/update        {versionCode, forced, description, downloadUrl}
//   PUT    /control/device-limit  {limit}
//   PUT    /control/options       the acceleration options answered with code 100
//   PUT    /control/clock         {offsetMs}: the stand-in's clock runs this far ahead
//   POST   /control/answers       {path, status?, body? (text) | json?, times?}: answer calls to
//                                 path ("/srv/NAME") with this, after the signature check; the
//                                 newest first; `times` uses (absent: until reset)
//   DELETE /control/answers       drop them
import { readFileSync, renameSync, writeFileSync } from 'node:fs'
import { parseArgs } from 'node:util'
import { listen, readJson, runAsProgram } from '../common/http_service.mjs'
import { Accounts, CODE_PURPOSE } from './accounts.mjs'
import { UNSIGNED_CALLS, apiCall } from './api.mjs'
import { ABOUT_PAGES, H5_PAGES, bannerSvg, defaultBanners, htmlPage } from './pages.mjs'
import { isSignedBy, queryMembers } from './signing.mjs'

const REQUEST_LOG_SIZE = 1000
const DEFAULT_OPTIONS = Object.freeze({
  area: 'hk',
  s: '127.0.0.1',
  p: 18443,
  method: 'chacha20',
  timeout: 300,
})

class HttpError extends Error {
  constructor(status, message) {
    super(message)
    this.status = status
  }
}

export class Backend {
  constructor({ salt, clockToleranceMs = 300_000, membershipDays = 30, stateFile }) {
    this.salt = salt
    this.clockToleranceMs = clockToleranceMs
    this.membershipDays = membershipDays
    this.stateFile = stateFile
    this.savedText = undefined // the state file's text as this stand-in last read or wrote it
    this.base = ''
    this.reset()
  }

  // The accounts of the state file, when there is one to read.
  loadState() {
    if (!this.stateFile) return
    let text
    try {
      text = readFileSync(this.stateFile, 'utf8')
    } catch (error) {
      if (error.code === 'ENOENT') return
      throw error
    }
    try {
      this.accounts = Accounts.restore(JSON.parse(text), { membershipDays: this.membershipDays })
      this.savedText = text
    } catch (error) {
      const aside = `${this.stateFile}.broken-${Date.now()}`
      renameSync(this.stateFile, aside)
      console.error(`${this.stateFile} holds no accounts (${error.message}); it is kept as ${aside}`)
    }
  }

  // Written whole and then renamed, so that a stand-in killed meanwhile leaves the old state;
  // only when it differs from what the file holds, so that the calls that only read write nothing.
  saveState() {
    if (!this.stateFile) return
    const text = JSON.stringify(this.accounts.saved())
    if (text === this.savedText) return
    const saving = `${this.stateFile}.saving`
    writeFileSync(saving, text)
    renameSync(saving, this.stateFile)
    this.savedText = text
  }

  reset() {
    this.accounts = new Accounts({ membershipDays: this.membershipDays })
    this.banners = defaultBanners(this.base)
    this.update = {
      versionCode: 106,
      forced: false,
      description: '',
      downloadUrl: `${this.base}/download/vantori-latest.html`,
    }
    this.options = { ...DEFAULT_OPTIONS }
    this.scripted = []
    this.clockOffsetMs = 0
    this.requests = []
  }

  now() {
    return Date.now() + this.clockOffsetMs
  }

  sendCode(purpose, mobileNum) {
    const code = this.accounts.sendCode(purpose, mobileNum)
    console.log(`SMS code for ${mobileNum} (${purpose}): ${code}`)
    return code
  }

  async listen(host, port) {
    const { server, where } = await listen((request, response) => this.serve(request, response), host, port)
    this.server = server
    // the defaults name the stand-in's own address; one that listens again keeps its state
    const first = this.base === ''
    this.base = `http://${where}`
    if (first) {
      this.reset()
      this.loadState()
    }
    return where
  }

  close() {
    return new Promise((resolve) => {
      this.server.close(resolve)
      this.server.closeAllConnections()
    })
  }

  async serve(request, response) {
    const url = request.url ?? '/'
    const at = url.indexOf('?')
    const path = at < 0 ? url : url.slice(0, at)
    const query = at < 0 ? '' : url.slice(at + 1)
    try {
      if (path.startsWith('/control/')) {
        const answer = await this.control(request, path, query)
        this.saveState()
        return send(response, 200, answer)
      }
      if (request.method !== 'GET') throw new HttpError(405, `${request.method} is not served here`)
      if (path.startsWith('/srv/')) {
        this.serveApi(response, path, query)
        return this.saveState()
      }
      if (path.startsWith('/h5/')) return this.servePage(response, path, query)
      return this.serveFile(response, path)
    } catch (error) {
      if (!(error instanceof HttpError)) console.error(error)
      return send(response, error.status ?? 500, { code: error.status ?? 500, msg: error.message })
    }
  }

  // The reason a query is refused before its call runs, as [HTTP status, answer], or null.
  refusal(name, query, members) {
    if (!UNSIGNED_CALLS.has(name) && !isSignedBy(query, this.salt)) {
      return [403, { code: 403, msg: '签名错误' }]
    }
    const t = Number(members.get('t'))
    if (!Number.isFinite(t) || Math.abs(t - this.now()) > this.clockToleranceMs) {
      return [200, { code: 410, msg: '时间戳错误，请校准电脑时间' }]
    }
    return null
  }

  serveApi(response, path, query) {
    const name = path.slice('/srv/'.length)
    const call = apiCall(name)
    if (!call) throw new HttpError(404, `no call ${path}`)
    const members = queryMembers(query)
    const refused = this.refusal(name, query, members)
    const scripted = refused ? null : this.takeScripted(path)
    let status = 200
    let body
    if (refused) [status, body] = refused
    else if (scripted) ({ status, body } = scripted)
    else body = call(this, members)
    this.log({ method: 'GET', path, query, code: typeof body === 'object' ? body?.code : undefined })
    return send(response, status, body)
  }

  servePage(response, path, query) {
    const page = H5_PAGES[path.slice('/h5/'.length)]
    if (!page) throw new HttpError(404, `no page ${path}`)
    const members = queryMembers(query)
    const refused = this.refusal('', query, members)
    this.log({ method: 'GET', path, query, code: refused?.[1].code ?? 100 })
    const lines = refused
      ? [`无法打开此页面：${refused[1].msg}`]
      : [page.text, members.get('uid') ? `用户ID：${members.get('uid')}` : '尚未登录']
    response.writeHead(refused ? refused[0] : 200, { 'content-type': 'text/html; charset=utf-8' })
    response.end(htmlPage(page.title, lines))
  }

  serveFile(response, path) {
    const banner = /^\/static\/banner-(\d+)\.svg$/.exec(path)
    if (banner) {
      const index = Number(banner[1])
      const caption = this.banners?.[index - 1]?.description ?? `Banner ${index}`
      response.writeHead(200, { 'content-type': 'image/svg+xml' })
      return response.end(bannerSvg(index, caption))
    }
    const about = /^\/about\/([\w.]+)$/.exec(path)
    if (about && Object.hasOwn(ABOUT_PAGES, about[1])) {
      const { title, text } = ABOUT_PAGES[about[1]]
      return sendHtml(response, htmlPage(title, [text]))
    }
    if (path.startsWith('/download/')) {
      return sendHtml(response, htmlPage('下载新版本', ['这里是新版本的下载页面（本地替身）。']))
    }
    throw new HttpError(404, `nothing at ${path}`)
  }

  takeScripted(path) {
    const index = this.scripted.findIndex((entry) => entry.path === path)
    if (index < 0) return null
    const entry = this.scripted[index]
    if (entry.times !== undefined && --entry.times <= 0) this.scripted.splice(index, 1)
    return entry
  }

  log(entry) {
    this.requests.push(entry)
    if (this.requests.length > REQUEST_LOG_SIZE) this.requests.shift()
  }

  async control(request, path, query) {
    const route = `${request.method} ${path}`
    const body = await readJson(request).catch((error) => {
      throw new HttpError(400, error.message)
    })
    switch (route) {
      case 'POST /control/reset':
        this.reset()
        return {}
      case 'GET /control/state':
        return this.accounts.snapshot()
      case 'GET /control/requests':
        return this.requests
      case 'DELETE /control/requests':
        this.requests = []
        return {}
      case 'GET /control/sms': {
        const members = new URLSearchParams(query)
        const purpose = members.get('purpose') ?? CODE_PURPOSE.login
        const code = this.accounts.codeFor(purpose, members.get('mobileNum') ?? '')
        if (!code) throw new HttpError(404, 'no code was sent to that number')
        return { code }
      }
      case 'PUT /control/membership':
        return this.setMembership(body)
      case 'PUT /control/banners':
        this.banners = body
        return {}
      case 'PUT /control/update':
        this.update = expectObject(body, 'update')
        return {}
      case 'PUT /control/device-limit':
        this.accounts.deviceLimit = expectCount(body?.limit, 'limit')
        return {}
      case 'PUT /control/options':
        this.options = expectObject(body, 'options')
        return {}
      case 'PUT /control/clock':
        this.clockOffsetMs = expectNumber(body?.offsetMs, 'offsetMs')
        return {}
      case 'POST /control/answers':
        this.scripted.unshift(scriptedAnswer(body))
        return {}
      case 'DELETE /control/answers':
        this.scripted = []
        return {}
      default:
        throw new HttpError(404, `no control ${route}`)
    }
  }

  setMembership(body) {
    const mobileNum = body?.mobileNum
    if (typeof mobileNum !== 'string' || mobileNum === '')
      throw new HttpError(400, 'mobileNum must be a text')
    const expire =
      body.days !== undefined
        ? this.now() + expectNumber(body.days, 'days') * 86_400_000
        : expectNumber(body.expire, 'expire')
    this.accounts.setMembership(mobileNum, expire)
    return { expire }
  }
}

function expectObject(value, name) {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new HttpError(400, `${name} must be a JSON object`)
  }
  return value
}

function expectNumber(value, name) {
  if (typeof value !== 'number' || !Number.isFinite(value))
    throw new HttpError(400, `${name} must be a number`)
  return value
}

function expectCount(value, name) {
  if (!Number.isInteger(value) || value < 0) throw new HttpError(400, `${name} must be a whole number`)
  return value
}

function scriptedAnswer(body) {
  const { path, status = 200, times } = expectObject(body, 'answer')
  if (typeof path !== 'string' || !path.startsWith('/srv/'))
    throw new HttpError(400, 'path must be "/srv/NAME"')
  expectCount(status, 'status')
  if (times !== undefined && expectCount(times, 'times') === 0)
    throw new HttpError(400, 'times must be at least 1')
  const hasText = typeof body.body === 'string'
  if (hasText === Object.hasOwn(body, 'json')) throw new HttpError(400, 'give either body (a text) or json')
  return { path, status, times, body: hasText ? body.body : body.json }
}

function sendHtml(response, html) {
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' })
  response.end(html)
}

// A text body goes out as it is, anything else as JSON.
function send(response, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body)
  response.writeHead(status, { 'content-type': 'application/json; charset=utf-8' })
  response.end(text)
}

async function main() {
  const { values } = parseArgs({
    options: {
      salt: { type: 'string' },
      host: { type: 'string', default: '127.0.0.1' },
      port: { type: 'string', default: '0' },
      'clock-tolerance-ms': { type: 'string', default: '300000' },
      'membership-days': { type: 'string', default: '30' },
      'state-file': { type: 'string' },
    },
  })
  if (!values.salt) throw new Error('--salt is required: the signing salt of the client build')
  const backend = new Backend({
    salt: values.salt,
    clockToleranceMs: Number(values['clock-tolerance-ms']),
    membershipDays: Number(values['membership-days']),
    stateFile: values['state-file'],
  })
  console.log(`listening on ${await backend.listen(values.host, Number(values.port))}`)
}

runAsProgram(import.meta, 'backend stand-in', main)
