// The build constants and the page's one shared state object. The object is plain on purpose:
// nothing observes it, so a page that shows one of its values copies it when it is activated.

const buildConstants = {
  // the build's version and version code
  _versionCode: Number(import.meta.env.VITE_VERSION_CODE),
  _versionName: import.meta.env.VITE_VERSION_NAME,
  _platform: 'win',
  _pv: '1.0',
  _chn: 'www-pc',
  // A port the user confirms on the port page replaces this for the rest of the run (keepPort).
  _localPort: 1082,
}

export const SIGNED_OUT = Object.freeze({ maskMobileNum: '未登录', expire: '尚未成为会员' })

export const appConfig = {
  appConfig: buildConstants,
  basePar: `&pv=${buildConstants._pv}&platform=${buildConstants._platform}&versionCode=${buildConstants._versionCode}&chn=${buildConstants._chn}`,
  // The API host alone, no path and no trailing "/"; a build setting.
  baseUrl: import.meta.env.VITE_API_BASE_URL,
  cid: '',
  uid: '',
  sid: '',
  maskMobileNum: SIGNED_OUT.maskMobileNum,
  expire: SIGNED_OUT.expire,
  keys: Object.freeze({ local_prefs: 'local_prefs', dev_prefs: 'dev_prefs' }),
  day: 0,
}
