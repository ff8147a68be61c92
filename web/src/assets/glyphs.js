// Small icons that the script carries inline as data addresses, so they cost no request.
// Navigation icons are 48 x 48 (drawn 15 high); menu icons are drawn 20 wide.
import myNormal from './glyphs/nav-my-normal.png?inline'
import mySelected from './glyphs/nav-my-selected.png?inline'
import speedNormal from './glyphs/nav-speed-normal.png?inline'
import speedSelected from './glyphs/nav-speed-selected.png?inline'
import vipNormal from './glyphs/nav-vip-normal.png?inline'
import vipSelected from './glyphs/nav-vip-selected.png?inline'
import agreement from './glyphs/menu-agreement.png?inline'
import feedback from './glyphs/menu-feedback.png?inline'
import gear from './glyphs/menu-gear.png?inline'
import help from './glyphs/menu-help.png?inline'
import intro from './glyphs/menu-intro.png?inline'
import userId from './glyphs/menu-user-id.png?inline'
import version from './glyphs/menu-version.png?inline'

// Outline in black at 60% when normal, blue (#165DFF) when selected.
export const navIcons = Object.freeze({
  vip: Object.freeze({ icoNormal: vipNormal, icoSelected: vipSelected }), // a diamond
  speed: Object.freeze({ icoNormal: speedNormal, icoSelected: speedSelected }), // shield and bolt
  my: Object.freeze({ icoNormal: myNormal, icoSelected: mySelected }), // a person
})

export const menuIcons = Object.freeze({
  intro, // 36 x 33, a folder marked i
  help, // 36 x 36, a question mark in a circle
  feedback, // 72 x 72, a lightning bolt
  agreement, // 54 x 54, a document with a tick
  gear, // 54 x 54, port and device settings
  version, // 54 x 54, a document marked V
  userId, // 54 x 54, a card with a person
})
