// The page's pictures by role, each under the hashed /assets/ path the bundler gives it.
// One frozen object holds them all, so that no picture drops out of the build while the
// component that shows it reads only its own entry.
import avatar from './avatar@2x.png'
import loading from './loading.gif'
import logo from './logo@2x.png'
import update from './update@2x.png'
import vipAvatar from './vipAvatar@2x.png'

export default Object.freeze({
  logo, // product logo, 600 x 600: 200 wide on the start page, 120 on the login page
  avatar, // visitor or non-member, 190 x 190, drawn 95 wide
  vipAvatar, // member, 190 x 190, drawn 95 wide
  update, // update notice, 254 x 240, drawn 127 wide
  loading, // loading overlay, 142 x 142, drawn 60 wide
})
