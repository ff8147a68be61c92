// The page context that backend calls take first: the application's global properties
// (common, appConfig, biz, $http, and the router as $router).
import { getCurrentInstance } from 'vue'

export function usePageContext() {
  return getCurrentInstance().appContext.config.globalProperties
}
