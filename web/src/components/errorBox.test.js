// @vitest-environment happy-dom
import { afterEach, expect, test } from 'vitest'
import { showErrorBox } from './errorBox.js'

afterEach(() => document.getElementById('modal')?.remove())

test('the box: fixed heading, the text as plain text, and a close mark that removes it', () => {
  showErrorBox('错误提示', '<b>时间</b>不对', true)
  const box = document.getElementById('modal')
  expect(box.querySelector('.pay-chn.text-center > .pay-chn_tit > h3.confirm-info').textContent).toBe(
    '错误信息',
  )
  expect(box.querySelector('.pay-chn_tit').getAttribute('style')).toBe('padding:0')
  expect(box.querySelector('p.confirm-info').textContent).toBe('<b>时间</b>不对')
  expect(box.querySelector('b')).toBe(null)
  const close = document.getElementById('closeModal')
  expect(close.className).toBe('close-ico')
  const click = new MouseEvent('click', { bubbles: true, cancelable: true })
  close.dispatchEvent(click)
  expect(click.defaultPrevented).toBe(true)
  expect(document.getElementById('modal')).toBe(null)
})

test('two calls in a row leave one box with the first text; no text gives the fallback', () => {
  showErrorBox('', '')
  showErrorBox('', 'second')
  expect(document.querySelectorAll('#modal'), 'error boxes shown').toHaveLength(1)
  expect(document.querySelector('#modal p.confirm-info').textContent).toBe('请关闭应用并尝试重新启动')
})
