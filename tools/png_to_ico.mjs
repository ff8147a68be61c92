// Wraps one 256 x 256 PNG into a single-image ICO (Vista-style PNG entry).
// Refuses anything but an 8-bit, fully opaque 256 x 256 image, so a bad
// render never reaches the tray or the Windows resource.
// Usage: node png_to_ico.mjs <in.png> <out.ico>
import { readFileSync, writeFileSync } from 'node:fs'
import { inflateSync } from 'node:zlib'

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

function fail(message) {
  console.error(`png_to_ico: ${message}`)
  process.exit(1)
}

function readChunks(png) {
  if (!png.subarray(0, 8).equals(PNG_SIGNATURE)) fail('input is not a PNG')
  const chunks = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    chunks.push({ type: png.toString('latin1', at + 4, at + 8), data: png.subarray(at + 8, at + 8 + length) })
    at += 12 + length
  }
  return chunks
}

// Undo the per-row filters so the alpha samples can be read.
function unfilter(raw, width, height, bpp) {
  const stride = width * bpp
  const out = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = out.subarray(y * stride, (y + 1) * stride)
    const up = y > 0 ? out.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride)
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? row[x - bpp] : 0
      const b = up[x]
      const c = x >= bpp ? up[x - bpp] : 0
      let predictor
      switch (filter) {
        case 0:
          predictor = 0
          break
        case 1:
          predictor = a
          break
        case 2:
          predictor = b
          break
        case 3:
          predictor = (a + b) >> 1
          break
        case 4: {
          const p = a + b - c
          const pa = Math.abs(p - a),
            pb = Math.abs(p - b),
            pc = Math.abs(p - c)
          predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
          break
        }
        default:
          fail(`unknown PNG filter ${filter} in row ${y}`)
      }
      row[x] = (src[x] + predictor) & 0xff
    }
  }
  return out
}

function checkPng(png) {
  const chunks = readChunks(png)
  const ihdr = chunks.find((c) => c.type === 'IHDR')?.data
  if (!ihdr) fail('PNG has no IHDR')
  const width = ihdr.readUInt32BE(0)
  const height = ihdr.readUInt32BE(4)
  const [depth, colorType, , , interlace] = ihdr.subarray(8, 13)
  if (width !== 256 || height !== 256) fail(`expected 256 x 256, got ${width} x ${height}`)
  if (depth !== 8) fail(`expected 8 bits per channel, got ${depth}`)
  if (colorType !== 2 && colorType !== 6) fail(`expected RGB or RGBA, got colour type ${colorType}`)
  if (chunks.some((c) => c.type === 'tRNS')) fail('PNG carries a tRNS transparency chunk')
  if (colorType === 6) {
    if (interlace !== 0) fail('interlaced RGBA is not supported')
    const idat = Buffer.concat(chunks.filter((c) => c.type === 'IDAT').map((c) => c.data))
    const pixels = unfilter(inflateSync(idat), width, height, 4)
    for (let i = 3; i < pixels.length; i += 4) {
      if (pixels[i] !== 255) fail(`pixel ${(i - 3) / 4} has alpha ${pixels[i]}`)
    }
  }
}

function toIco(png) {
  const header = Buffer.alloc(6 + 16)
  header.writeUInt16LE(0, 0) // reserved
  header.writeUInt16LE(1, 2) // type: icon
  header.writeUInt16LE(1, 4) // one image
  header.writeUInt8(0, 6) // width 0 means 256
  header.writeUInt8(0, 7) // height 0 means 256
  header.writeUInt8(0, 8) // no palette
  header.writeUInt8(0, 9) // reserved
  header.writeUInt16LE(1, 10) // planes
  header.writeUInt16LE(32, 12) // bits per pixel
  header.writeUInt32LE(png.length, 14)
  header.writeUInt32LE(header.length, 18) // image data follows the directory
  return Buffer.concat([header, png])
}

const [input, output] = process.argv.slice(2)
if (!input || !output) fail('usage: node png_to_ico.mjs <in.png> <out.ico>')
const png = readFileSync(input)
checkPng(png)
writeFileSync(output, toIco(png))
