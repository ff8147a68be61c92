import { describe, expect, it } from 'vitest'
import { menuIcons, navIcons } from './glyphs.js'

const PNG_PREFIX = 'data:image/png;base64,'

// Width, height and colour type from the PNG header.
function header(dataUrl) {
  expect(dataUrl.startsWith(PNG_PREFIX)).toBe(true)
  const png = Buffer.from(dataUrl.slice(PNG_PREFIX.length), 'base64')
  expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]))
  expect(png.toString('latin1', 12, 16)).toBe('IHDR')
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20), colourType: png[25] }
}

const RGBA = 6

describe('navigation icons', () => {
  it.each(['vip', 'speed', 'my'])(
    '%s: a 48 x 48 PNG with alpha in each state, the two states different',
    (name) => {
      const { icoNormal, icoSelected } = navIcons[name]
      for (const icon of [icoNormal, icoSelected]) {
        expect(header(icon)).toEqual({ width: 48, height: 48, colourType: RGBA })
      }
      expect(icoSelected).not.toBe(icoNormal)
    },
  )
})

describe('menu icons', () => {
  it.each([
    ['intro', 36, 33],
    ['help', 36, 36],
    ['feedback', 72, 72],
    ['agreement', 54, 54],
    ['gear', 54, 54],
    ['version', 54, 54],
    ['userId', 54, 54],
  ])('%s: a %i x %i PNG with alpha', (name, width, height) => {
    expect(header(menuIcons[name])).toEqual({ width, height, colourType: RGBA })
  })

  it('holds exactly the seven pictures, and neither table can be changed', () => {
    expect(Object.keys(menuIcons), 'menu icons').toHaveLength(7)
    expect(Object.isFrozen(menuIcons)).toBe(true)
    expect(Object.isFrozen(navIcons)).toBe(true)
  })
})
