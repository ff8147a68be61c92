// Compiles the build's generated Windows resource script with the MinGW resource compiler
// and reads the resulting .res back, so the Windows artefacts are checked on this machine.
// The build passes the script and the product's name, version and maker:
//   WINDOWS_RESOURCE_SCRIPT, PRODUCT_NAME, PRODUCT_VERSION, COMPANY_NAME
// WINDRES may name another windres binary; the default is looked up on PATH.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, test } from 'node:test'
import { fileURLToPath } from 'node:url'

const root = fileURLToPath(new URL('../..', import.meta.url))
const windres = process.env.WINDRES || 'x86_64-w64-mingw32-windres'
const { WINDOWS_RESOURCE_SCRIPT, PRODUCT_NAME, PRODUCT_VERSION, COMPANY_NAME } = process.env
const [major, minor, patch] = PRODUCT_VERSION.split('.').map(Number)

const RT_ICON = 3
const RT_GROUP_ICON = 14
const RT_VERSION = 16
const RT_MANIFEST = 24
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

const align4 = (n) => (n + 3) & ~3

// A type or name field: 0xFFFF then an ordinal, or a NUL-terminated UTF-16 string.
function readId(buf, at) {
  if (buf.readUInt16LE(at) === 0xffff) return { id: buf.readUInt16LE(at + 2), next: at + 4 }
  const end = readSz(buf, at)
  return { id: buf.toString('utf16le', at, end), next: end + 2 }
}

// Offset of the terminating NUL of a UTF-16 string starting at `at`.
function readSz(buf, at) {
  let end = at
  while (buf.readUInt16LE(end) !== 0) end += 2
  return end
}

// Splits a .res file into its RESOURCEHEADER entries (the leading empty entry included).
function parseRes(buf) {
  const entries = []
  for (let at = 0; at < buf.length;) {
    const dataSize = buf.readUInt32LE(at)
    const headerSize = buf.readUInt32LE(at + 4)
    const type = readId(buf, at + 8)
    const name = readId(buf, type.next)
    const tail = align4(name.next)
    entries.push({
      type: type.id,
      name: name.id,
      language: buf.readUInt16LE(tail + 6),
      data: buf.subarray(at + headerSize, at + headerSize + dataSize),
    })
    at = align4(at + headerSize + dataSize)
  }
  return entries
}

// One VS_VERSIONINFO-shaped node: wLength, wValueLength, wType, key, value, children.
// Offsets are relative to the resource data, which starts DWORD-aligned.
function parseVersionNode(buf, at) {
  const length = buf.readUInt16LE(at)
  const valueLength = buf.readUInt16LE(at + 2)
  const isText = buf.readUInt16LE(at + 4) === 1
  const keyEnd = readSz(buf, at + 6)
  const key = buf.toString('utf16le', at + 6, keyEnd)
  const valueAt = align4(keyEnd + 2)
  // Text values count UTF-16 units, binary values count bytes.
  const value = buf.subarray(valueAt, valueAt + (isText ? valueLength * 2 : valueLength))
  const children = []
  for (let child = align4(valueAt + value.length); child < at + length;) {
    const node = parseVersionNode(buf, child)
    children.push(node)
    child = align4(child + node.length)
  }
  return { length, key, isText, value, children }
}

const text = (node) => node.value.toString('utf16le').replace(/\0+$/, '')
const child = (node, key) => {
  const found = node.children.find((c) => c.key === key)
  assert.ok(found, `"${node.key}" has no child "${key}"`)
  return found
}

describe('Windows resource script', () => {
  let work
  let entries
  const find = (type, name) => {
    const matches = entries.filter((e) => e.type === type && (name === undefined || e.name === name))
    assert.equal(matches.length, 1, `expected one resource of type ${type} name ${name}`)
    return matches[0]
  }

  before(() => {
    work = mkdtempSync(join(tmpdir(), 'windres-'))
    const out = join(work, 'app.res')
    try {
      // Run outside the repository so the include directory, not the cwd, resolves the files.
      execFileSync(
        windres,
        [
          '--preprocessor=cpp',
          `--include-dir=${root}`,
          '-O',
          'res',
          '-i',
          WINDOWS_RESOURCE_SCRIPT,
          '-o',
          out,
        ],
        { cwd: work, stdio: ['ignore', 'pipe', 'pipe'] },
      )
    } catch (err) {
      if (err.code === 'ENOENT') {
        throw new Error(`${windres} not found; install binutils-mingw-w64-x86-64 or set WINDRES`)
      }
      throw new Error(`${windres} failed:\n${err.stderr}`)
    }
    entries = parseRes(readFileSync(out))
  })

  after(() => work && rmSync(work, { recursive: true, force: true }))

  test('holds exactly the icon, manifest and version resources', () => {
    const kinds = entries
      .filter((e) => e.type !== 0)
      .map((e) => `${e.type}/${e.name}`)
      .sort()
    assert.equal(kinds.length, 4, `unexpected resources: ${kinds}`)
    for (const [type, name] of [
      [RT_GROUP_ICON, 1],
      [RT_MANIFEST, 1],
      [RT_VERSION, 1],
    ]) {
      assert.ok(kinds.includes(`${type}/${name}`), `missing resource ${type}/${name} in ${kinds}`)
    }
  })

  test('icon group lists one 256 x 256 PNG image, the rendered icon', () => {
    const group = find(RT_GROUP_ICON, 1).data
    assert.deepEqual([group.readUInt16LE(0), group.readUInt16LE(2), group.readUInt16LE(4)], [0, 1, 1])
    const entry = group.subarray(6, 20)
    assert.equal(group.length, 20, 'bytes of the icon group')
    assert.deepEqual([entry[0], entry[1]], [0, 0], 'width/height bytes 0 mean 256')
    assert.equal(entry.readUInt16LE(4), 1, 'planes')
    assert.equal(entry.readUInt16LE(6), 32, 'bit count')

    const image = find(RT_ICON, entry.readUInt16LE(12)).data
    assert.equal(image.length, entry.readUInt32LE(8), 'group entry size matches the icon')
    assert.ok(image.subarray(0, 8).equals(PNG_SIGNATURE), 'icon image is a PNG')
    assert.deepEqual([image.readUInt32BE(16), image.readUInt32BE(20)], [256, 256], 'PNG is 256 x 256')
    assert.ok(
      image.equals(readFileSync(join(root, 'icons/icon-256.png'))),
      'tray.ico is stale; run tools/render_icons.sh',
    )
  })

  test('manifest depends on Common Controls 6 only', () => {
    const manifest = find(RT_MANIFEST, 1).data.toString('utf8')
    const identities = [...manifest.matchAll(/<assemblyIdentity\b([^>]*)\/>/g)]
    assert.equal(identities.length, 1, 'exactly one dependency')
    const attributes = Object.fromEntries(
      [...identities[0][1].matchAll(/(\w+)="([^"]*)"/g)].map((m) => [m[1], m[2]]),
    )
    assert.deepEqual(attributes, {
      type: 'win32',
      name: 'Microsoft.Windows.Common-Controls',
      version: '6.0.0.0',
      processorArchitecture: '*',
      publicKeyToken: '6595b64144ccf1df',
      language: '*',
    })
  })

  test("version info carries the build's version and the product strings in UTF-16", () => {
    const info = parseVersionNode(find(RT_VERSION, 1).data, 0)
    assert.equal(info.key, 'VS_VERSION_INFO')

    const fixed = info.value
    assert.equal(fixed.length, 52, 'VS_FIXEDFILEINFO size')
    assert.equal(fixed.readUInt32LE(0), 0xfeef04bd, 'signature')
    const word = (i) => fixed.readUInt32LE(i * 4)
    const version = [(major << 16) | minor, patch << 16]
    assert.deepEqual([word(2), word(3)], version, `file version ${PRODUCT_VERSION}.0`)
    assert.deepEqual([word(4), word(5)], version, `product version ${PRODUCT_VERSION}.0`)
    assert.equal(word(8), 0x00040004, 'VOS_NT_WINDOWS32')
    assert.equal(word(9), 1, 'VFT_APP')

    const table = child(child(info, 'StringFileInfo'), '040904b0')
    assert.ok(
      table.children.every((c) => c.isText),
      'string values are marked as text',
    )
    assert.deepEqual(Object.fromEntries(table.children.map((c) => [c.key, text(c)])), {
      CompanyName: COMPANY_NAME,
      FileDescription: PRODUCT_NAME,
      FileVersion: PRODUCT_VERSION,
      LegalCopyright: `Copyright © 2026 ${COMPANY_NAME}`,
      ProductName: PRODUCT_NAME,
      ProductVersion: PRODUCT_VERSION,
    })

    const translation = child(child(info, 'VarFileInfo'), 'Translation').value
    assert.deepEqual(
      [translation.length, translation.readUInt16LE(0), translation.readUInt16LE(2)],
      [4, 0x0409, 1200],
      'bytes, language and code page of the translation',
    )
  })
})
