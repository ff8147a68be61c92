// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest'
import { createApp, nextTick } from 'vue'
import { escapeHtml } from '../core/html.js'
import ConfirmDialog from './ConfirmDialog.vue'

let dialog
let root
let cancelled

beforeEach(() => {
  vi.useFakeTimers()
  root = document.createElement('div')
  document.body.append(root)
  cancelled = vi.fn()
  const app = createApp(ConfirmDialog, { onCancel: cancelled })
  dialog = app.mount(root)
  dialog.unmountApp = () => app.unmount()
})

afterEach(() => {
  dialog.unmountApp()
  root.remove()
  vi.useRealTimers()
})

const $ = (selector) => root.querySelector(selector)
const click = async (selector) => {
  $(selector).dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }))
  await nextTick()
}
async function show(...args) {
  dialog.show(...args)
  await nextTick()
}
// The transition leaves the element in place until its animation ends; visibility is the state.
const shown = () => $('.my-confirm') !== null && !$('.my-confirm').className.includes('leave')

describe('the alert form', () => {
  test('a text alone: no heading, no buttons, hidden 2000 ms later', async () => {
    await show('已移除设备')
    expect($('.my-confirm-content').textContent).toBe('已移除设备')
    expect([$('.my-confirm-title'), $('.my-operation')]).toEqual([null, null])
    await vi.advanceTimersByTimeAsync(1999)
    expect(shown()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown()).toBe(false)
  })

  test('a press on the overlay calls the handler with "clickCancel"; after hidden the handler does nothing', async () => {
    const handler = vi.fn()
    await show('text', null, handler)
    await click('.confirm-content-wrap')
    expect(handler).not.toHaveBeenCalled()
    await click('.my-confirm')
    expect(handler).toHaveBeenCalledExactlyOnceWith('clickCancel')
    expect(shown()).toBe(true)
    dialog.hidden()
    await show('again')
    await click('.my-confirm')
    expect(handler, 'calls of the handler').toHaveBeenCalledOnce()
  })

  test("a second show replaces the text at once; the first alert's timer still hides it", async () => {
    await show('first')
    await vi.advanceTimersByTimeAsync(1500)
    await show('second')
    expect($('.my-confirm-content').textContent).toBe('second')
    await vi.advanceTimersByTimeAsync(500)
    expect(shown()).toBe(false)
  })
})

describe('the confirm form', () => {
  test('confirm calls the handler with the click, outside calls it with "clickCancel", cancel only hides', async () => {
    const handler = vi.fn()
    await show('确认修改？', { titleText: '修改确认', type: 'confirm' }, handler)
    expect($('.my-confirm-title').textContent).toBe('修改确认')
    expect([...root.querySelectorAll('.my-operation p')].map((p) => p.textContent)).toEqual(['取消', '确认'])
    await vi.advanceTimersByTimeAsync(5000)
    expect(shown()).toBe(true)

    await click('.confirm-btn')
    expect(handler.mock.calls[0][0]).toBeInstanceOf(MouseEvent)
    await click('.my-confirm')
    expect(handler.mock.calls[1]).toEqual(['clickCancel'])
    expect(shown()).toBe(true)

    expect(cancelled).not.toHaveBeenCalled()
    await click('.my-cancel-btn')
    expect(handler, 'calls of the handler').toHaveBeenCalledTimes(2)
    expect(shown()).toBe(false)
    expect(cancelled, 'calls of the cancel handler').toHaveBeenCalledOnce()
    expect(location.hash).toBe('')
  })

  test('options that give only a title reset the labels and the type', async () => {
    await show('a', { cancelText: '否', confirmText: '是', type: 'confirm' })
    await show('b', { titleText: '标题' })
    expect($('.my-operation')).toBe(null)
    await vi.advanceTimersByTimeAsync(2000)
    expect(shown()).toBe(false)
  })

  test.each([[undefined], [null], ['  ']])(
    'options %j count as not given: the form stays',
    async (options) => {
      await show('a', { titleText: 'T', cancelText: '否', type: 'confirm' })
      await show('b', options)
      expect([$('.my-confirm-title').textContent, $('.my-cancel-btn').textContent]).toEqual(['T', '否'])
    },
  )
})

test("the page's own text keeps its markup; a backend text passed through escapeHtml shows as text", async () => {
  await show('第一行<br>第二行')
  expect($('.my-confirm-content br')).not.toBe(null)
  await show(escapeHtml('<img src=x onerror="alert(1)">注销失败'))
  expect($('.my-confirm-content img')).toBe(null)
  expect($('.my-confirm-content').textContent).toBe('<img src=x onerror="alert(1)">注销失败')
})
