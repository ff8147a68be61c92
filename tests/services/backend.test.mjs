// The backend stand-in over real loopback HTTP: signatures and time stamps checked, and the
// answers that the page's flows rely on.
import assert from 'node:assert/strict'
import { createHash } from 'node:crypto'
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, beforeEach, describe, test } from 'node:test'
import { Backend } from '../../services/backend/backend.mjs'
import { signature } from '../../services/backend/signing.mjs'

const SALT = 'T3st!k'
const BASE_PAR = '&pv=1.0&platform=win&versionCode=106&chn=www-pc'
const MOBILE = '13800001111'
const DAY = 86_400_000

let backend
let base

before(async () => {
  backend = new Backend({ salt: SALT, clockToleranceMs: 60_000 })
  base = `http://${await backend.listen('127.0.0.1', 0)}`
})
after(() => backend.close())
beforeEach(() => backend.reset())

async function get(pathAndQuery) {
  const response = await fetch(base + pathAndQuery)
  const text = await response.text()
  let body = text
  try {
    body = JSON.parse(text)
  } catch {}
  return { status: response.status, body }
}

async function control(method, path, body) {
  const response = await fetch(`${base}/control/${path}`, {
    method,
    body: body === undefined ? undefined : JSON.stringify(body),
  })
  const answer = await response.json()
  assert.equal(response.status, 200, JSON.stringify(answer))
  return answer
}

// A signed call as the client makes it: members in order, then basePar and t.
async function call(name, members, { t = Date.now(), tail = '' } = {}) {
  const query = members.map(([key, value]) => `${key}=${value}`).join('&') + BASE_PAR + `&t=${t}` + tail
  return (await get(`/srv/${name}?${query}&sign=${signature(query, SALT)}`)).body
}

// A device, signed in: {cid, uid, sid}.
async function signedInDevice(mobile = MOBILE) {
  const { body: installed } = await get(
    `/srv/winInstall?mac=&osVersion=12&uuid=u-${Math.random()}&versionCode=106&channel=www-pc&chn=www-pc&ipv6=&t=${Date.now()}`,
  )
  const cid = installed.cid
  assert.equal(
    (
      await call('sendCd', [
        ['cid', cid],
        ['mobileNum', mobile],
      ])
    ).code,
    100,
  )
  const { code } = await control('GET', `sms?mobileNum=${mobile}`)
  const answer = await call('qxlg', [
    ['cid', cid],
    ['mobileNum', mobile],
    ['verifyCode', code],
  ])
  return { cid, code, answer, uid: answer.uid, sid: answer.sid }
}

const identity = ({ cid, uid, sid }) => [
  ['cid', cid],
  ['uid', uid],
  ['sid', sid],
]

describe('checks before every call', () => {
  test('the signature is the one the client computes: sorted pieces, salt, MD5', () => {
    const expected = createHash('md5')
      .update('cid7pv1.0sidt5uid' + SALT)
      .digest('hex')
    assert.equal(signature('cid=7&uid=&sid=&pv=1.0&t=5', SALT), expected)
  })

  test('a missing or wrong signature is refused with 403; registration needs none', async () => {
    const query = `cid=c&uid=&sid=${BASE_PAR}&t=${Date.now()}`
    for (const address of [
      `/srv/qxbanner?${query}`,
      `/srv/qxbanner?${query}&sign=${'0'.repeat(32)}`,
      `/srv/qxbanner?${query}x&sign=${signature(query, SALT)}`,
    ]) {
      assert.deepEqual(await get(address), { status: 403, body: { code: 403, msg: '签名错误' } }, address)
    }
    const { status, body } = await get(`/srv/winInstall?mac=&osVersion=12&uuid=x&t=${Date.now()}`)
    assert.equal(status, 200)
    assert.equal(body.code, 100)
    assert.match(body.cid, /^c[0-9a-f]{20}$/)
    assert.equal(body.saveType, 1)
  })

  test("a time stamp beyond the tolerance answers 410, also on the stand-in's own clock", async () => {
    const members = [
      ['cid', 'c'],
      ['uid', ''],
      ['sid', ''],
    ]
    assert.equal((await call('aupdate', members, { t: Date.now() - 61_000 })).code, 410)
    assert.equal((await call('aupdate', members, { t: Date.now() + 50_000 })).code, 100)
    await control('PUT', 'clock', { offsetMs: 120_000 })
    assert.equal((await call('aupdate', members)).code, 410)
  })
})

describe('signing in', () => {
  test('an SMS code, then 100 with uid, sid and the masked number; the code is used up', async () => {
    const device = await signedInDevice()
    assert.equal(device.answer.code, 100)
    assert.match(device.uid, /^\d+$/)
    assert.match(device.sid, /^[0-9a-f]{32}$/)
    assert.equal(device.answer.maskMobileNum, '138****1111')
    const again = await call('qxlg', [
      ['cid', device.cid],
      ['mobileNum', MOBILE],
      ['verifyCode', device.code],
    ])
    assert.equal(again.code, 103)
  })

  test('a code is not sent to a number that is not a mobile number', async () => {
    assert.equal(
      (
        await call('sendCd', [
          ['cid', 'c'],
          ['mobileNum', '12345'],
        ])
      ).code,
      102,
    )
  })

  test('at the device limit: 411 with a token; listing and signing out a device makes room', async () => {
    await control('PUT', 'device-limit', { limit: 1 })
    const first = await signedInDevice()
    const {
      body: { cid },
    } = await get(`/srv/winInstall?mac=&osVersion=11&uuid=second&t=${Date.now()}`)
    await call('sendCd', [
      ['cid', cid],
      ['mobileNum', MOBILE],
    ])
    const { code } = await control('GET', `sms?mobileNum=${MOBILE}`)
    const refused = await call('qxlg', [
      ['cid', cid],
      ['mobileNum', MOBILE],
      ['verifyCode', code],
    ])
    assert.equal(refused.code, 411)
    assert.equal(refused.uid, first.uid)
    assert.match(refused.autoToken, /^[0-9a-f]{32}$/)

    const pending = { cid, uid: refused.uid, sid: '' }
    const listed = await call('findLoginDevices', identity(pending))
    assert.equal(listed.code, 100)
    assert.deepEqual(
      listed.data.map((device) => device.cid),
      [first.cid],
    )
    assert.deepEqual(Object.keys(listed.data[0]), [
      'cid',
      'deviceTag',
      'device',
      'osVersion',
      'loginDate',
      'platform',
    ])
    assert.equal(
      (await call('logOutDevice', identity(pending), { tail: `&logOutCid=${first.cid}&logOutPlatform=win` }))
        .code,
      100,
    )

    const signedIn = await call(
      'qxlg',
      [
        ['cid', cid],
        ['mobileNum', MOBILE],
        ['verifyCode', code],
      ],
      { tail: `&uid=${refused.uid}&autoToken=${refused.autoToken}` },
    )
    assert.equal(signedIn.code, 100)
    assert.equal((await call('qxConnv2', identity(first))).code, 401, 'the signed-out device')
  })
})

describe('membership and acceleration', () => {
  test('a new account is a member for 30 days and gets the proxy options', async () => {
    const device = await signedInDevice()
    const { expire, code } = await call('qxExpire', identity(device))
    assert.equal(code, 100)
    assert.ok(Math.abs(expire - (Date.now() + 30 * DAY)) < 60_000)
    const connect = await call('qxConnv2', identity(device))
    assert.equal(connect.code, 100)
    assert.equal(typeof connect.data, 'object')
  })

  test('without membership: 101; with a stale sid: 401; signed out: no membership', async () => {
    const device = await signedInDevice()
    await control('PUT', 'membership', { mobileNum: MOBILE, expire: 0 })
    assert.equal((await call('qxConnv2', identity(device))).code, 101)
    assert.equal((await call('qxConnv2', identity({ ...device, sid: 'stale' }))).code, 401)
    assert.equal((await call('qxExpire', identity({ cid: device.cid, uid: '', sid: '' }))).code, 101)
  })
})

test('deleting the account: a code for the masked number, then the account is gone', async () => {
  const device = await signedInDevice()
  const writeoff = (extra) => [
    ...identity(device),
    ['mobileNum', '138****1111'],
    ...extra,
    ['channel', 'writeoff'],
  ]
  assert.equal(
    (await call('sendCd', [...identity(device), ['mobileNum', '138****1111'], ['channel', 'writeoff']])).code,
    100,
  )
  const { code } = await control('GET', `sms?mobileNum=${MOBILE}&purpose=writeoff`)
  const wrongCode = code === '000000' ? '111111' : '000000'
  assert.equal((await call('frozen', writeoff([['verifyCode', wrongCode]]))).code, 103)
  assert.equal((await call('frozen', writeoff([['verifyCode', code]]))).code, 100)
  assert.deepEqual((await control('GET', 'state')).accounts, [])
})

test('scripted answers: a JSON or text answer for a path, as often as asked', async () => {
  const members = [
    ['cid', 'c'],
    ['uid', ''],
    ['sid', ''],
  ]
  await control('POST', 'answers', { path: '/srv/aupdate', json: { code: 410, msg: 'x' }, times: 1 })
  await control('POST', 'answers', { path: '/srv/qxbanner', body: '{"code":410,"msg": 不对}' })
  assert.equal((await call('aupdate', members)).code, 410)
  assert.equal((await call('aupdate', members)).code, 100)
  assert.equal(await call('qxbanner', members), '{"code":410,"msg": 不对}')
  assert.equal(await call('qxbanner', members), '{"code":410,"msg": 不对}')
})

test('banners and update answers follow what tests set', async () => {
  const members = [
    ['cid', 'c'],
    ['uid', ''],
    ['sid', ''],
  ]
  const banners = await call('qxbanner', members)
  assert.equal(banners.length, 2, 'banners answered')
  const picture = await fetch(banners[0].bannerUrl)
  assert.equal(picture.headers.get('content-type'), 'image/svg+xml')
  await control('PUT', 'banners', [])
  await control('PUT', 'update', {
    versionCode: 107,
    forced: false,
    description: 'new',
    downloadUrl: `${base}/download/x`,
  })
  assert.deepEqual(await call('qxbanner', members), [])
  assert.equal((await call('aupdate', members)).versionCode, 107)
})

test('the signed browser pages', async () => {
  const query = `cid=c&uid=&sid=${BASE_PAR}&t=${Date.now()}`
  const page = await fetch(`${base}/h5/help.html?${query}&sign=${signature(query, SALT)}`)
  assert.equal(page.status, 200)
  assert.match(await page.text(), /<h1>客服帮助<\/h1>/)
  assert.equal((await fetch(`${base}/h5/help.html?${query}&sign=bad`)).status, 403)
})

test('the fixed outside pages need no signature; other names are not found', async () => {
  for (const [name, title] of [
    ['intro', '应用介绍'],
    ['agreement', 'Vantori服务协议与隐私协议'],
    ['version', '版本信息'],
  ]) {
    const page = await fetch(`${base}/about/${name}.html`)
    assert.equal(page.status, 200, name)
    assert.match(page.headers.get('content-type'), /^text\/html/)
    assert.match(await page.text(), new RegExp(`<h1>${title}</h1>`))
  }
  for (const name of ['help.html', 'constructor', '']) {
    assert.equal((await fetch(`${base}/about/${name}`)).status, 404, name)
  }
})

test('control refuses what it cannot use, with the reason', async () => {
  for (const [path, body] of [
    ['device-limit', { limit: -1 }],
    ['membership', { expire: 1 }],
    ['clock', {}],
  ]) {
    const response = await fetch(`${base}/control/${path}`, { method: 'PUT', body: JSON.stringify(body) })
    assert.equal(response.status, 400, path)
    assert.ok((await response.json()).msg)
  }
})

describe('a state file', () => {
  let folder
  let stateFile
  let kept // the address of the suite's own stand-in
  before(() => {
    folder = mkdtempSync(join(tmpdir(), 'vantori-backend-'))
    stateFile = join(folder, 'state.json')
    kept = base
  })
  after(() => {
    base = kept
    rmSync(folder, { recursive: true, force: true })
  })

  // A stand-in on the state file, which the calls here then go to.
  async function run() {
    const stand = new Backend({ salt: SALT, clockToleranceMs: 60_000, stateFile })
    base = `http://${await stand.listen('127.0.0.1', 0)}`
    return stand
  }

  test('keeps a device signed in and its membership from one run to the next', async () => {
    const first = await run()
    const device = await signedInDevice()
    await control('PUT', 'membership', { mobileNum: MOBILE, days: 3 })
    await first.close()

    const next = await run()
    const answer = await call('qxConnv2', identity(device))
    assert.equal(answer.code, 100, JSON.stringify(answer))
    const [account] = (await control('GET', 'state')).accounts
    assert.equal(account.uid, device.uid)
    assert.ok(Math.abs(account.expire - (Date.now() + 3 * DAY)) < DAY, 'the membership set before')
    await next.close()
  })

  test('is written only after a call that changed what it keeps', async () => {
    const stand = await run()
    try {
      await signedInDevice()
      // a text of the test's own in the file shows whether the stand-in wrote it again
      writeFileSync(stateFile, 'untouched')
      await control('GET', 'state')
      await control('GET', 'requests')
      assert.equal(readFileSync(stateFile, 'utf8'), 'untouched', 'the state file after calls that only read')
      await control('PUT', 'membership', { mobileNum: MOBILE, days: 3 })
      assert.notEqual(
        readFileSync(stateFile, 'utf8'),
        'untouched',
        'the state file after a membership was set',
      )
    } finally {
      await stand.close()
    }
  })

  test('one that holds no accounts is set aside and the stand-in starts empty', async () => {
    writeFileSync(stateFile, '{"accounts": ')
    const stand = await run()
    assert.deepEqual((await control('GET', 'state')).accounts, [])
    assert.equal(
      readdirSync(folder).filter((name) => name.startsWith('state.json.broken-')).length,
      1,
      'files set aside',
    )
    await stand.close()
  })
})
