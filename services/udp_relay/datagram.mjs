// The relay datagram, as the relay server sees it: an 18-byte big-endian header
//   magic (4) | message id (8) | type (2) | payload length (4)
// then the payload. The magic is the CRC-32 (IEEE 802.3, as zlib computes it) of the two
// direction-marker bytes followed by the id's eight bytes; a request (type 1) uses the marker
// in order, every other type the two bytes swapped.

export const HEADER_LEN = 18
export const TYPE_REQUEST = 1
export const TYPE_RESPONSE = 2
export const TYPE_SERVER_ERROR = 99

const CRC_TABLE = (() => {
  const table = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    table[n] = c >>> 0
  }
  return table
})()

export function crc32(bytes) {
  let c = 0xffffffff
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

// "5654" -> Buffer [0x56, 0x54]; the two bytes must differ.
export function parseMarker(hex) {
  if (typeof hex !== 'string' || !/^[0-9a-fA-F]{4}$/.test(hex)) {
    throw new Error(`the marker must be two bytes in hex (four digits), not ${JSON.stringify(hex)}`)
  }
  const marker = Buffer.from(hex, 'hex')
  if (marker[0] === marker[1]) throw new Error('the two marker bytes must differ')
  return marker
}

function idBytes(id) {
  const bytes = Buffer.alloc(8)
  bytes.writeBigUInt64BE(BigInt.asUintN(64, id))
  return bytes
}

export function magicOf(type, idField, marker) {
  const order = type === TYPE_REQUEST ? [marker[0], marker[1]] : [marker[1], marker[0]]
  return crc32(Buffer.concat([Buffer.from(order), idField]))
}

// id: BigInt; type: 0..65535; payload: Buffer.
export function encodePacket({ id, type, payload }, marker) {
  const datagram = Buffer.alloc(HEADER_LEN + payload.length)
  const idField = idBytes(id)
  datagram.writeUInt32BE(magicOf(type, idField, marker), 0)
  idField.copy(datagram, 4)
  datagram.writeUInt16BE(type, 12)
  datagram.writeUInt32BE(payload.length, 14)
  payload.copy(datagram, HEADER_LEN)
  return datagram
}

// { packet: {id, type, payload} } or { error: reason }.
export function decodePacket(datagram, marker) {
  if (datagram.length < HEADER_LEN) return { error: 'shorter than the header' }
  const length = datagram.readUInt32BE(14)
  if (HEADER_LEN + length > datagram.length) return { error: 'declared length overruns the datagram' }
  const type = datagram.readUInt16BE(12)
  const idField = datagram.subarray(4, 12)
  if (magicOf(type, idField, marker) !== datagram.readUInt32BE(0)) return { error: 'wrong magic' }
  return {
    packet: {
      id: idField.readBigUInt64BE(),
      type,
      payload: Buffer.from(datagram.subarray(HEADER_LEN, HEADER_LEN + length)),
    },
  }
}
