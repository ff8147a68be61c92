// Routes whose pages are still to come show an empty page of their own name.
import { defineComponent, h } from 'vue'

export function placeholderPage(name) {
  return defineComponent({ name, render: () => h('main', { class: 'page-placeholder' }) })
}
