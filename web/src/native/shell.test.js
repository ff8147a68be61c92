import { afterEach, describe, expect, it, vi } from 'vitest'
import { HOST_KEY, installHost } from '../testing/fakeHost.js'
import { Child, spawn } from './shell.js'

afterEach(() => {
  vi.unstubAllGlobals()
})

const radazazArgs = ['-d', '0', '-b', '127.0.0.1', '-l', '1082', '--acl-conf', '.\\acl.conf', '-k', 'p a s s']

describe('spawn and the child record', () => {
  it('posts the spawn and resolves with a child carrying the pid the host gave', async () => {
    const host = installHost(() => ({ pid: 4242 }))
    const child = await spawn('radazaz', radazazArgs, { cwd: '/opt/vantori', sidecar: true })
    expect(child).toBeInstanceOf(Child)
    expect(child.pid).toBe(4242)
    expect(host.messages()).toStrictEqual([
      {
        cmd: 'plugin:shell|spawn',
        args: { program: 'radazaz', args: radazazArgs, options: { cwd: '/opt/vantori', sidecar: true } },
        key: HOST_KEY,
      },
    ])
  })

  it('kill posts the kill of that pid and nothing else', async () => {
    const host = installHost((cmd) => (cmd === 'plugin:shell|spawn' ? { pid: 4242 } : null))
    const child = await spawn('radazaz', [], { cwd: '/opt/vantori', sidecar: true })
    await expect(child.kill()).resolves.toBeUndefined()
    expect(host.messages()[1]).toStrictEqual({ cmd: 'plugin:shell|kill', args: { pid: 4242 }, key: HOST_KEY })
    expect(host.messages(), 'messages to the host').toHaveLength(2)
  })

  it('kill of a child made from a stored record {pid} works the same', async () => {
    const host = installHost(() => null)
    await new Child(77).kill()
    expect(host.messages()).toStrictEqual([{ cmd: 'plugin:shell|kill', args: { pid: 77 }, key: HOST_KEY }])
  })

  it('kill passes the host refusal on', async () => {
    installHost(() => {
      throw new Error('no child with pid 77 was spawned by this page')
    })
    await expect(new Child(77).kill()).rejects.toBe('no child with pid 77 was spawned by this page')
  })

  it('learns of its end from the host event, also when the end came first', async () => {
    let pid = 4242
    const host = installHost(() => ({ pid }))
    const child = await spawn('radazaz', [], { sidecar: true })
    const ended = child.ended()
    expect(child.hasEnded()).toBe(false)
    host.emit('shell-child-ended', { pid: 5151, code: 0, signal: null })
    host.emit('shell-child-ended', { pid: 4242, code: null, signal: 9 })
    await expect(ended).resolves.toEqual({ code: null, signal: 9 })
    expect(child.hasEnded()).toBe(true)
    await expect(child.ended()).resolves.toEqual({ code: null, signal: 9 })
    // the system gave the id to the next child: that one has not ended
    const next = await spawn('radazaz', [], { sidecar: true })
    expect(next.hasEnded()).toBe(false)
    pid = 5151
    expect((await spawn('radazaz', [], { sidecar: true })).hasEnded()).toBe(false)
  })

  it('is stored as {"pid": n} alone', async () => {
    installHost(() => ({ pid: 4242 }))
    const child = await spawn('radazaz', [], { cwd: '/opt/vantori', sidecar: true })
    expect(JSON.stringify(child)).toBe('{"pid":4242}')
  })

  it('a refused spawn rejects with the host text and gives no child', async () => {
    installHost(() => {
      throw new Error('spawn of "sysproxy" is not in the page scope')
    })
    await expect(spawn('sysproxy', [], { sidecar: true })).rejects.toBe(
      'spawn of "sysproxy" is not in the page scope',
    )
  })
})
