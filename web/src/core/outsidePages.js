// The fixed outside pages that the page opens in the default browser; build settings.
export const OUTSIDE_PAGES = Object.freeze({
  agreement: import.meta.env.VITE_AGREEMENT_URL,
  intro: import.meta.env.VITE_INTRO_URL,
  versionInfo: import.meta.env.VITE_VERSION_INFO_URL,
})
