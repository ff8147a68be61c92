// The page shell and the shared style sheet, as the built page shows them in a browser.
// Elements that later pages render are stood in for by markup built here with their classes.
import assert from 'node:assert/strict'
import { beforeEach, test } from 'node:test'
import { pageFixture } from './support/fixture.mjs'
import { WINDOW, screenshot } from './support/page.mjs'

const fixture = pageFixture()
let page

beforeEach(async () => {
  // a registered device, so that the page starts without a registration
  fixture.host.store.set('local_prefs', '{"cid":"c1","saveType":1,"versionCode":106}')
  page = await fixture.open('/')
})

// Adds markup to the body for one check and removes it afterwards.
async function withMarkup(html, check) {
  await page.evaluate((markup) => {
    const holder = document.createElement('div')
    holder.id = 'sample'
    holder.innerHTML = markup
    document.body.append(holder)
  }, html)
  try {
    return await check()
  } finally {
    await page.evaluate(() => document.getElementById('sample').remove())
  }
}

// The computed values of the first element that the selector matches.
const style = (selector, ...properties) =>
  page.evaluate(
    ([selector, properties]) => {
      const computed = getComputedStyle(document.querySelector(selector))
      return Object.fromEntries(properties.map((name) => [name, computed.getPropertyValue(name)]))
    },
    [selector, properties],
  )

test('the shell loads its one script and one style sheet and mounts without a fault', async () => {
  const shell = await page.evaluate(() => ({
    lang: document.documentElement.lang,
    charset: document.characterSet,
    title: document.title,
    icon: document.querySelector('link[rel="icon"]')?.getAttribute('href'),
    viewport: document.querySelector('meta[name="viewport"]')?.content,
    scripts: [...document.scripts].map((s) => [s.type, s.getAttribute('src'), s.getAttribute('crossorigin')]),
    sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname),
    sheetLinks: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) =>
      l.getAttribute('crossorigin'),
    ),
    inline: [...document.querySelectorAll('style')].length,
  }))
  assert.equal(shell.lang, 'en')
  assert.equal(shell.charset, 'UTF-8')
  assert.equal(shell.title, '')
  assert.equal(shell.icon, '/page-icon.svg')
  assert.equal(shell.viewport, 'width=device-width, initial-scale=1.0')
  assert.equal(shell.scripts.length, 1, 'scripts in the page')
  assert.match(shell.scripts[0][1], /^\/assets\/index-[\w-]+\.js$/)
  assert.deepEqual([shell.scripts[0][0], shell.scripts[0][2]], ['module', ''])
  assert.equal(shell.sheets.length, 1, 'style sheets in the page')
  assert.match(shell.sheets[0], /^\/assets\/index-[\w-]+\.css$/)
  assert.deepEqual(shell.sheetLinks, [''], 'cross-origin attribute empty')
  assert.equal(shell.inline, 0, 'no inline style element')
  await page.waitForLoadState('networkidle')
  assert.deepEqual(page.problems, [])
  await screenshot(page, 'shell')
})

test('base: 10px root font, the font family list, #666 text on white, line height 1', async () => {
  for (const selector of ['html', 'body']) {
    assert.deepEqual(await style(selector, 'font-size', 'font-family', 'color', 'background-color'), {
      'font-size': '10px',
      'font-family': '"Microsoft YaHei", Arial, sans-serif',
      color: 'rgb(102, 102, 102)',
      'background-color': 'rgb(255, 255, 255)',
    })
  }
  const box = await page.evaluate(() => {
    const root = document.documentElement.getBoundingClientRect()
    const body = document.body.getBoundingClientRect()
    return { root: [root.width, root.height], body: [body.width, body.height] }
  })
  assert.deepEqual(box, { root: [WINDOW.width, WINDOW.height], body: [WINDOW.width, WINDOW.height] })
  assert.equal((await style('body', 'line-height'))['line-height'], '10px')
  // 1rem is 10px wherever it is used.
  await withMarkup('<p style="width: 20rem">x</p>', async () => {
    assert.equal(await page.evaluate(() => document.querySelector('#sample p').offsetWidth), 200)
  })
})

test('base: reset, no selection outside inputs, no tap highlight, scroll bars take no room', async () => {
  await withMarkup(
    `<ul><li><a href="#">link</a></li></ul><h3>title</h3><input id="field">
     <div id="scroller" style="height: 50px; overflow: scroll"><div style="height: 500px"></div></div>`,
    async () => {
      assert.deepEqual(await style('#sample ul', 'list-style-type', 'margin-top', 'padding-left'), {
        'list-style-type': 'none',
        'margin-top': '0px',
        'padding-left': '0px',
      })
      assert.deepEqual(await style('#sample a', 'text-decoration-line', 'color', 'box-sizing'), {
        'text-decoration-line': 'none',
        color: 'rgb(102, 102, 102)',
        'box-sizing': 'border-box',
      })
      assert.equal((await style('#sample h3', 'margin-top'))['margin-top'], '0px')
      assert.equal((await style('#sample h3', 'user-select'))['user-select'], 'none')
      assert.equal((await style('#field', 'user-select'))['user-select'], 'text')
      assert.equal(
        (await style('#sample a', '-webkit-tap-highlight-color'))['-webkit-tap-highlight-color'],
        'rgba(0, 0, 0, 0)',
      )
      const scrollbar = await page.evaluate(() => {
        const scroller = document.getElementById('scroller')
        return scroller.offsetWidth - scroller.clientWidth
      })
      assert.equal(scrollbar, 0)
    },
  )
})

test('frame: #app keeps 55px for the navigation bar, which sits on the bottom edge', async () => {
  assert.equal((await style('#app', 'padding-bottom'))['padding-bottom'], '55px')
  await withMarkup(
    `<ul class="nav"><li class="text-center"><div class="nav-li_content">VIP</div></li>
     <li class="text-center cur"><div class="nav-li_content">加速</div></li>
     <li class="text-center"><div class="nav-li_content">我的</div></li></ul>`,
    async () => {
      const bar = await page.evaluate(() => {
        const rect = document.querySelector('.nav').getBoundingClientRect()
        const items = [...document.querySelectorAll('.nav li')].map((li) => li.getBoundingClientRect().width)
        return { left: rect.left, right: rect.right, bottom: rect.bottom, items }
      })
      assert.deepEqual([bar.left, bar.right, bar.bottom], [0, WINDOW.width, WINDOW.height])
      assert.equal(bar.items.length, 3, 'items in the navigation bar')
      for (const width of bar.items)
        assert.ok(Math.abs(width - WINDOW.width / 3) < 0.1, `item ${width}px wide`)
      assert.deepEqual(await style('.nav', 'position', 'z-index', 'background-color', 'font-size', 'color'), {
        position: 'fixed',
        'z-index': '1',
        'background-color': 'rgb(235, 235, 235)',
        'font-size': '10px',
        color: 'rgba(0, 0, 0, 0.6)',
      })
      assert.deepEqual(await style('.nav li', 'padding-top', 'padding-bottom', 'line-height'), {
        'padding-top': '13px',
        'padding-bottom': '10px',
        'line-height': '14px',
      })
      assert.equal((await style('.nav .cur', 'color')).color, 'rgb(2, 86, 255)')
    },
  )
})

// The overlays from the top down, with their backdrops.
const OVERLAYS = [
  ['update-modal', '<div class="update-modal"></div>', '20000', 'rgba(0, 0, 0, 0.4)'],
  ['my-confirm', '<div class="my-confirm"></div>', '1005', 'rgba(0, 0, 0, 0.5)'],
  ['modal (error box)', '<div id="modal"></div>', '888', 'rgba(0, 0, 0, 0.5)'],
  ['loading-url', '<div class="loading-url"></div>', '11', 'rgba(0, 0, 0, 0.4)'],
  ['confirm-modal (panel)', '<div class="confirm-modal"></div>', '10', 'rgba(0, 0, 0, 0.6)'],
  ['modal (notice)', '<div class="modal"></div>', '5', 'rgba(0, 0, 0, 0.6)'],
  ['nav', '<ul class="nav"><li>bar</li></ul>', '1', 'rgb(235, 235, 235)'],
]

test('overlays: each dims the whole window, stacked in their order', async () => {
  await withMarkup(OVERLAYS.map(([, html]) => html).join(''), async () => {
    const layers = await page.evaluate(() =>
      [...document.getElementById('sample').children].map((element) => {
        const computed = getComputedStyle(element)
        const rect = element.getBoundingClientRect()
        return {
          zIndex: computed.zIndex,
          backdrop: computed.backgroundColor,
          rect: [rect.width, rect.height],
        }
      }),
    )
    for (const [index, [name, , zIndex, backdrop]] of OVERLAYS.entries()) {
      assert.equal(layers[index].zIndex, zIndex, name)
      assert.equal(layers[index].backdrop, backdrop, name)
      if (name !== 'nav') assert.deepEqual(layers[index].rect, [WINDOW.width, WINDOW.height], name)
    }
    // Removing the top layer each time, the next one down takes the press at every corner.
    for (let i = 0; i < OVERLAYS.length - 1; i++) {
      const hit = await page.evaluate(
        ([i, w, h]) => {
          const layers = [...document.getElementById('sample').children]
          const points = [
            [1, 1],
            [w - 2, 1],
            [w / 2, h / 2],
            [1, h - 2],
            [w - 2, h - 2],
          ]
          const owners = points.map(([x, y]) => layers.indexOf(document.elementFromPoint(x, y)))
          layers[i].style.display = 'none'
          return owners
        },
        [i, WINDOW.width, WINDOW.height],
      )
      assert.deepEqual(hit, [i, i, i, i, i], OVERLAYS[i][0])
    }
  })
})

test('update notice: a 285px box whose title overhangs its top, the close mark inside the sheet', async () => {
  await withMarkup(
    `<div class="update-modal"><div class="update-modal_body"><div class="update-modal_tit">
       <img src="" width="127" height="120" alt="">发现新版本<i class="update-close"></i></div>
       <p>新版本说明</p><a class="update-modal_btn">立即升级</a></div></div>`,
    async () => {
      const notice = await page.evaluate(() => {
        const rect = (selector) => document.querySelector(selector).getBoundingClientRect()
        const body = rect('.update-modal_body')
        const title = rect('.update-modal_tit')
        const close = rect('.update-close')
        const computed = getComputedStyle(document.querySelector('.update-modal_body'))
        return {
          width: body.width,
          radius: computed.borderTopLeftRadius,
          overhang: body.top - title.top,
          close: [close.width, close.height, close.top - title.top, close.right - title.right],
          closeInside: close.right <= body.right,
          closePicture: getComputedStyle(document.querySelector('.update-close')).backgroundImage,
          titleColour: getComputedStyle(document.querySelector('.update-modal_tit')).color,
        }
      })
      assert.equal(notice.width, 285)
      assert.equal(notice.radius, '20px')
      assert.equal(notice.overhang, 38)
      assert.deepEqual(notice.close, [21, 22, 60, 17])
      assert.ok(notice.closeInside, 'the close mark lies in the box side margin')
      assert.match(notice.closePicture, /^url\("data:image\/png;base64,/)
      assert.equal(notice.titleColour, 'rgb(41, 130, 255)')
    },
  )
})

test('main buttons: white on the 270 degree gradient from #fa5151; disabled at 0.8, no presses', async () => {
  const buttons = ['login-btn', 'update-modal_btn', 'log-off_btn', 'my-btn', 'buy-btn']
  await withMarkup(
    buttons.map((name) => `<a class="${name}">x</a><a class="${name} disabled">x</a>`).join(''),
    async () => {
      const looks = await page.evaluate(() =>
        [...document.querySelectorAll('#sample a')].map((a) => {
          const computed = getComputedStyle(a)
          return {
            name: a.className,
            gradient: computed.backgroundImage,
            color: computed.color,
            opacity: computed.opacity,
            pointerEvents: computed.pointerEvents,
            height: a.getBoundingClientRect().height,
            radius: parseFloat(computed.borderTopLeftRadius),
          }
        }),
      )
      for (const look of looks) {
        assert.equal(look.gradient, 'linear-gradient(270deg, rgb(250, 81, 81), rgb(250, 129, 81))', look.name)
        assert.equal(look.color, 'rgb(255, 255, 255)', look.name)
        assert.ok(look.height >= 43 && look.height <= 60, `${look.name} is ${look.height}px high`)
        assert.ok(look.radius >= 4 && look.radius <= 6, `${look.name} radius ${look.radius}`)
        const disabled = look.name.endsWith('disabled')
        assert.equal(look.opacity, disabled ? '0.8' : '1', look.name)
        assert.equal(look.pointerEvents, disabled ? 'none' : 'auto', look.name)
      }
    },
  )
})

test('confirm dialog: fades and scales in over 0.3s, fades out over 0.2s', async () => {
  const dialog = `<div class="my-confirm confirm-fade-ANIM"><div class="confirm-content-wrap">
      <h3 class="my-confirm-title">连接请求</h3><p class="my-confirm-content">text</p>
      <div class="my-operation"><a class="my-cancel-btn" href="#"><p class="my-btn-text my-border-right">取消</p></a>
      <a class="confirm-btn" href="#"><p class="my-btn-text">确认</p></a></div></div></div>`
  const animation = (selector) => style(selector, 'animation-name', 'animation-duration')
  await withMarkup(dialog.replace('ANIM', 'enter-active'), async () => {
    assert.deepEqual(await animation('.my-confirm'), {
      'animation-name': 'inOpacity',
      'animation-duration': '0.3s',
    })
    assert.deepEqual(await animation('.confirm-content-wrap'), {
      'animation-name': 'inScale',
      'animation-duration': '0.3s',
    })
  })
  await withMarkup(dialog.replace('ANIM', 'leave-active'), async () => {
    assert.deepEqual(await animation('.my-confirm'), {
      'animation-name': 'outOpacity',
      'animation-duration': '0.2s',
    })
  })
  const keyframes = await page.evaluate(() =>
    Object.fromEntries(
      [...document.styleSheets[0].cssRules]
        .filter((rule) => rule instanceof CSSKeyframesRule)
        .map((rule) => [rule.name, [...rule.cssRules].map((frame) => [frame.keyText, frame.style.cssText])]),
    ),
  )
  assert.deepEqual(keyframes.inOpacity, [
    ['0%', 'opacity: 0;'],
    ['100%', 'opacity: 1;'],
  ])
  assert.deepEqual(keyframes.inScale, [
    ['0%', 'transform: scale(0);'],
    ['60%', 'transform: scale(1.1);'],
    ['100%', 'transform: scale(1);'],
  ])
  assert.deepEqual(keyframes.outOpacity, [
    ['0%', 'opacity: 1;'],
    ['100%', 'opacity: 0;'],
  ])
  await withMarkup(dialog.replace('confirm-fade-ANIM', ''), async () => {
    const box = await page.evaluate(() => {
      const rect = document.querySelector('.confirm-content-wrap').getBoundingClientRect()
      return { width: rect.width, top: rect.top, left: rect.left }
    })
    assert.deepEqual([box.width, box.left], [280, (WINDOW.width - 280) / 2])
    assert.ok(Math.abs(box.top - WINDOW.height * 0.28) < 0.5, `box top at ${box.top}px`)
    assert.deepEqual(await style('.my-confirm-title', 'font-size', 'font-weight', 'color'), {
      'font-size': '18px',
      'font-weight': '500',
      color: 'rgb(51, 51, 51)',
    })
    assert.equal((await style('.confirm-btn', 'color')).color, 'rgb(75, 110, 247)')
    await screenshot(page, 'confirm-dialog')
  })
})

test('error box: the close mark can be seen and pressed', async () => {
  // The markup that the error box builds.
  const errorBox = `<div id="modal"><div class="pay-chn text-center">
      <div class="pay-chn_tit" style="padding:0"><h3 class="confirm-info"
        style="border-bottom:1px solid #eee;padding-bottom:1.5rem;font-size:18px;padding-top:10px">错误信息</h3>
        <a id="closeModal" class="close-ico"></a></div>
      <p class="confirm-info">请关闭应用并尝试重新启动</p></div></div>`
  await withMarkup(errorBox, async () => {
    const mark = await page.evaluate(() => {
      const link = document.getElementById('closeModal')
      const rect = link.getBoundingClientRect()
      const box = document.querySelector('#modal .pay-chn').getBoundingClientRect()
      const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2)
      const stroke = getComputedStyle(link, '::before')
      return {
        size: [rect.width, rect.height],
        inside: rect.left >= box.left && rect.right <= box.right && rect.top >= box.top,
        hit: hit === link,
        stroke: [stroke.backgroundColor, parseFloat(stroke.width) * parseFloat(stroke.height)],
        boxWidth: box.width,
      }
    })
    assert.ok(mark.size[0] >= 20 && mark.size[1] >= 20, `close mark is ${mark.size}`)
    assert.ok(mark.inside, 'the mark lies inside the box')
    assert.ok(mark.hit, 'a press on the mark reaches it')
    assert.notEqual(mark.stroke[0], 'rgba(0, 0, 0, 0)')
    assert.ok(mark.stroke[1] > 0, 'the cross is drawn')
    assert.equal(mark.boxWidth, 200)
    await screenshot(page, 'error-box')
  })
})

test('switch and product rows: their pictures come from the table and load', async () => {
  await withMarkup(
    `<div class="speed-box"><input type="checkbox" class="switch-button" id="off">
     <div class="btn-switch_top">点击加速</div></div>
     <div class="speed-box"><input type="checkbox" class="switch-button" id="on" checked>
     <div class="btn-switch_top bottom">点击断开</div></div>
     <ul><li class="pro-li" id="row"></li><li class="pro-li cur" id="current"></li></ul>`,
    async () => {
      const pictures = await page.evaluate(async () => {
        const url = (selector, pseudo) =>
          getComputedStyle(document.querySelector(selector), pseudo).backgroundImage.match(/url\("(.*)"\)/)[1]
        const size = (src) =>
          new Promise((resolve, reject) => {
            const image = new Image()
            image.onload = () => resolve([image.naturalWidth, image.naturalHeight])
            image.onerror = () => reject(new Error(`${src} does not load`))
            image.src = src
          })
        const result = {}
        for (const [name, selector, pseudo] of [
          ['knobOff', '#off', '::before'],
          ['knobOn', '#on', '::before'],
          ['row', '#row', null],
          ['current', '#current', null],
        ]) {
          const src = url(selector, pseudo)
          result[name] = { path: new URL(src).pathname, size: await size(src) }
        }
        return result
      })
      assert.match(pictures.knobOff.path, /^\/assets\/closed-[\w-]+\.png$/)
      assert.match(pictures.knobOn.path, /^\/assets\/open-[\w-]+\.png$/)
      assert.match(pictures.row.path, /^\/assets\/proLiBg@2x-[\w-]+\.png$/)
      assert.match(pictures.current.path, /^\/assets\/proLiCurBg@2x-[\w-]+\.png$/)
      assert.deepEqual(
        Object.values(pictures).map((p) => p.size),
        [
          [241, 241],
          [241, 241],
          [674, 140],
          [674, 136],
        ],
      )
      const knobs = await page.evaluate(() =>
        ['#off', '#on'].map((selector) => {
          const pill = document.querySelector(selector)
          const knob = getComputedStyle(pill, '::before')
          return [getComputedStyle(pill).backgroundColor, knob.width, knob.height, knob.left, knob.bottom]
        }),
      )
      assert.deepEqual(knobs, [
        ['rgb(234, 234, 234)', '120px', '120px', '5px', '5px'],
        ['rgb(52, 198, 89)', '120px', '120px', '5px', '160px'],
      ])
      await screenshot(page, 'switch')
    },
  )
})

test('acceleration page: banners 10px below the top and 120px high, the switch 40px below, the status line 40px below that', async () => {
  await page.locator('.speed-box').waitFor()
  assert.deepEqual(await style('.speed-page .banner-wrap', 'margin-top', 'height', 'overflow'), {
    'margin-top': '10px',
    height: '120px',
    overflow: 'hidden',
  })
  assert.deepEqual(await style('.speed', 'margin-top'), { 'margin-top': '40px' })
  assert.deepEqual(await style('.conn-info', 'margin-top', 'font-size', 'cursor', 'text-align'), {
    'margin-top': '40px',
    'font-size': '12px',
    cursor: 'pointer',
    'text-align': 'center',
  })
  const box = await page.locator('.speed-box').boundingBox()
  const banners = await page.locator('.speed-page .banner-wrap').boundingBox()
  assert.deepEqual(
    [banners.y, box.y - (banners.y + banners.height), box.width, box.height],
    [10, 40, 130, 286],
  )
  assert.deepEqual(await style('.nav > .cur', 'color'), { color: 'rgb(2, 86, 255)' })
})

// The rectangle of the first element that the selector matches.
const rect = (selector) =>
  page.evaluate((selector) => {
    const { left, right, top, width, height } = document.querySelector(selector).getBoundingClientRect()
    return { left, right, top, width, height }
  }, selector)

test('login form: 44px fields with a #C5D1FF border, 30px icons, the 120px code link in #fa5151', async () => {
  await withMarkup(
    `<section class="login"><div class="form">
       <div class="form-group"><div class="from-box" id="phone-box"><i class="form-ico phone"></i>
         <input type="tel" class="form-control" placeholder="请输入手机号码"></div></div>
       <div class="form-group vertify"><div class="from-box" id="code-box"><i class="form-ico code"></i>
         <input type="tel" class="form-control" placeholder="请输入验证码"><a class="get-code pull-right">发送验证码</a></div></div>
       <a class="login-btn text-center">立即登录</a>
       <div class="checkbox"><label><input type="checkbox"><span></span></label>
         <span>登录即同意 <a class="agreement">《Vantori服务协议与隐私协议》</a></span></div>
     </div></section>`,
    async () => {
      assert.equal((await style('#sample .login', 'padding-top'))['padding-top'], '60px')
      assert.deepEqual(await style('#phone-box', 'height', 'border-top-left-radius', 'border-top-color'), {
        height: '44px',
        'border-top-left-radius': '6px',
        'border-top-color': 'rgb(197, 209, 255)',
      })
      for (const [icon, picture] of [
        ['.form-ico.phone', 'phone'],
        ['.form-ico.code', 'code'],
      ]) {
        const [field, mark] = [await rect(`#${picture}-box`), await rect(icon)]
        assert.deepEqual([mark.width, mark.height], [30, 30], icon)
        assert.ok(mark.left - field.left < 10, `${icon} at the left`)
        assert.match(
          (await style(icon, 'background-image'))['background-image'],
          /^url\("data:image\/png;base64,/,
        )
      }
      assert.deepEqual(await style('.form-control', 'font-size', 'color'), {
        'font-size': '16px',
        color: 'rgb(17, 17, 17)',
      })
      const placeholder = await page.evaluate(
        () => getComputedStyle(document.querySelector('.form-control'), '::placeholder').color,
      )
      assert.equal(placeholder, 'rgb(153, 153, 153)')
      const [code, field] = [await rect('.get-code'), await rect('#code-box')]
      assert.equal(code.width, 120)
      assert.ok(field.right - code.right <= 1, "the code link ends at the field's right edge")
      assert.equal((await style('.get-code', 'color')).color, 'rgb(250, 81, 81)')
      assert.deepEqual(await style('.checkbox', 'font-size', 'color'), {
        'font-size': '12px',
        color: 'rgb(153, 153, 153)',
      })
      assert.equal((await style('.checkbox .agreement', 'color')).color, 'rgb(61, 81, 82)')
      await screenshot(page, 'login-form')
    },
  )
})

test('account page: menu rows on a white card, the sign-out button; only that page rounds its header', async () => {
  await withMarkup(
    `<div class="wrap"><main><header class="header">x</header><section class="user"><ul class="guide">
       <li class="guide-li"><a class="link-a clearfix"><span class="pull-left">应用介绍</span><i class="right-arrow_ico pull-right"></i></a></li>
       <li class="guide-li device"><a class="link-a clearfix"><span class="pull-left">设备管理</span></a></li>
     </ul></section>
     <footer class="mine-footer text-center" id="footer"><a class="logout-btn">退出登录</a></footer></main></div>`,
    async () => {
      assert.deepEqual(await style('.user', 'background-color', 'border-bottom-left-radius'), {
        'background-color': 'rgb(255, 255, 255)',
        'border-bottom-left-radius': '6px',
      })
      assert.equal(
        (await style('#sample .header', 'border-top-left-radius'))['border-top-left-radius'],
        '0px',
      )
      assert.deepEqual(await style('.guide-li', 'border-top-style', 'border-top-color'), {
        'border-top-style': 'solid',
        'border-top-color': 'rgb(240, 240, 240)',
      })
      assert.deepEqual(await style('.link-a', 'font-size', 'color', 'padding-top', 'padding-bottom'), {
        'font-size': '14px',
        color: 'rgb(51, 51, 51)',
        'padding-top': '20px',
        'padding-bottom': '20px',
      })
      const arrow = await page.evaluate(
        () => getComputedStyle(document.querySelector('.right-arrow_ico'), '::before').borderRightStyle,
      )
      assert.equal(arrow, 'solid')
      assert.equal(await page.locator('#sample .device').isVisible(), false)
      const [button, footer] = [await rect('.logout-btn'), await rect('#footer')]
      assert.ok(Math.abs(button.width - footer.width * 0.8) < 0.1, `${button.width} of ${footer.width}`)
      assert.equal(button.height, 54)
      assert.deepEqual(await style('.logout-btn', 'color', 'border-top-color'), {
        color: 'rgb(102, 102, 102)',
        'border-top-color': 'rgb(201, 205, 212)',
      })
    },
  )
})

test('account deletion: 60px down, the number at 20px, a grey 200 x 40 code button, an 80% field', async () => {
  await withMarkup(
    `<section class="log-off"><div class="text-center" id="log-off-body"><p class="log-off_phone">138****0000</p>
       <a class="send-code_btn">发送验证码</a><input type="tel" class="log-off_code"></div></section>`,
    async () => {
      assert.equal((await style('.log-off', 'padding-top'))['padding-top'], '60px')
      assert.equal((await style('.log-off_phone', 'font-size'))['font-size'], '20px')
      const send = await rect('.send-code_btn')
      assert.deepEqual([send.width, send.height], [200, 40])
      assert.equal(
        (await style('.send-code_btn', 'background-color'))['background-color'],
        'rgb(152, 152, 152)',
      )
      const [code, body] = [await rect('.log-off_code'), await rect('#log-off-body')]
      assert.ok(Math.abs(code.width - body.width * 0.8) < 0.1, `${code.width} of ${body.width}`)
      assert.equal((await style('.log-off_code', 'border-top-color'))['border-top-color'], 'rgb(61, 81, 82)')
    },
  )
})
