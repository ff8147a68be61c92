// The error box: one at a time, covering the page until its close mark is pressed. Its text
// is always set as plain text.
export const ERROR_BOX_TEXTS = Object.freeze({
  heading: '错误信息',
  fallback: '请关闭应用并尝试重新启动',
})

const HEADING_STYLE = 'border-bottom:1px solid #eee;padding-bottom:1.5rem;font-size:18px;padding-top:10px'

function element(tag, attributes, ...children) {
  const node = document.createElement(tag)
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value)
  node.append(...children)
  return node
}

/** Shows the box with `text`. Callers also pass a title and a flag, which the box ignores. */
export function showErrorBox(_title, text) {
  if (document.getElementById('modal')) return
  const close = element('a', { id: 'closeModal', class: 'close-ico', href: '#', 'aria-label': '关闭' })
  const box = element(
    'div',
    { id: 'modal' },
    element(
      'div',
      { class: 'pay-chn text-center' },
      element(
        'div',
        { class: 'pay-chn_tit', style: 'padding:0' },
        element('h3', { class: 'confirm-info', style: HEADING_STYLE }, ERROR_BOX_TEXTS.heading),
        close,
      ),
      element('p', { class: 'confirm-info' }, text || ERROR_BOX_TEXTS.fallback),
    ),
  )
  close.addEventListener('click', (event) => {
    // the link must not change the route
    event.preventDefault()
    box.remove()
  })
  document.body.append(box)
}
