// What the stand-in serves to a browser: the signed pages under /h5/, the fixed outside pages
// under /about/, the banner pictures and the update's download page. Plain HTML, nothing to run.

export const H5_PAGES = Object.freeze({
  'pcBuy.html': { title: '开通会员', text: '这里是会员购买页面（本地替身）。' },
  'help.html': { title: '客服帮助', text: '这里是客服帮助页面（本地替身）。' },
  'addSpeedWO.html': { title: '问题反馈', text: '这里是问题反馈页面（本地替身）。' },
})

// Unsigned pages that the client opens at fixed addresses (build settings that default to these).
export const ABOUT_PAGES = Object.freeze({
  'intro.html': { title: '应用介绍', text: '这里是应用介绍页面（本地替身）。' },
  'agreement.html': {
    title: 'Vantori服务协议与隐私协议',
    text: '这里是服务协议与隐私协议页面（本地替身）。',
  },
  'version.html': { title: '版本信息', text: '这里是版本信息页面（本地替身）。' },
})

const escapeHtml = (text) =>
  String(text).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  )

export function htmlPage(title, lines) {
  const body = lines.map((line) => `<p>${escapeHtml(line)}</p>`).join('\n')
  return `<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="UTF-8"><title>${escapeHtml(title)}</title></head>
<body style="font-family: sans-serif; margin: 2rem">
<h1>${escapeHtml(title)}</h1>
${body}
</body>
</html>
`
}

const BANNER_COLOURS = ['#165dff', '#fa5151', '#34c659']

/** A 730 x 240 banner picture with a caption (drawn 345 or 365 wide by the page). */
export function bannerSvg(index, caption) {
  const colour = BANNER_COLOURS[(index - 1) % BANNER_COLOURS.length]
  return `<svg xmlns="http://www.w3.org/2000/svg" width="730" height="240" viewBox="0 0 730 240">
<rect width="730" height="240" rx="24" fill="${colour}"/>
<text x="365" y="136" font-size="48" font-family="sans-serif" fill="#fff" text-anchor="middle">${escapeHtml(caption)}</text>
</svg>
`
}

/** The banners answered by default, their pictures served by the stand-in at `base`. */
export function defaultBanners(base) {
  return [
    {
      id: 1,
      bannerUrl: `${base}/static/banner-1.svg`,
      description: '开通会员',
      redirectUrl: '/vip',
      needLogin: true,
    },
    {
      id: 2,
      bannerUrl: `${base}/static/banner-2.svg`,
      description: '客服帮助',
      redirectUrl: '/h5/help.html',
      needLogin: false,
    },
  ]
}
