#!/usr/bin/env bash
# Checks that the native libraries' dependencies point down: each folder includes only its own
# headers and those of the libraries below it. From the bottom up:
#   result, text, files, processes, records, udp_protocol -> http_client, udp_client ->
#   framework -> manifest, tray, main
# The companion programs stand apart: they include the headers of their own folders (common, and
# one for each program) and, of the libraries, text, files, processes and result alone. Every
# include that points elsewhere is named; so is a folder of src/ that has no place in the order
# yet, and a platform header (GTK, GLib, WebKit, POSIX) included in src/ outside a linux/ folder.
# The page (web/src) is checked the same way: native -> core -> biz -> components -> pages, with
# the entry (main.js, App.vue) and the router on top; assets and styles are data for every layer.
#   check_layering.sh SOURCE_DIR
set -euo pipefail
cd "$1"

relays="http_client udp_client records udp_protocol text result"
framework="framework files processes $relays"
declare -A allowed=(
  [src/result]="result"
  [src/text]="text result"
  [src/files]="files result"
  [src/processes]="processes"
  [src/records]="records text result"
  [src/udp_protocol]="udp_protocol text result"
  [src/http_client]="http_client records text result"
  [src/udp_client]="udp_client records udp_protocol text result"
  [src/framework]="$framework"
  [src/manifest]="manifest $framework"
  [src/tray]="tray $framework"
  [src/main]="main tray manifest $framework"
  [companions]="common radazaz sysproxy netsh tasklist taskkill text files processes result"
)

faults=0
for folder in src/*/; do
  folder=${folder%/}
  if [[ -z ${allowed[$folder]+placed} ]]; then
    echo "$folder has no place in the layering; add it to ${BASH_SOURCE[0]}"
    faults=$((faults + 1))
  fi
done

for folder in "${!allowed[@]}"; do
  [[ -d $folder ]] || continue
  # file:line:#include "library/header"; an include without a folder is the folder's own.
  while IFS= read -r found; do
    library=${found#*\"}
    library=${library%%/*}
    if [[ " ${allowed[$folder]} " != *" $library "* ]]; then
      echo "$found: $folder may include only ${allowed[$folder]}"
      faults=$((faults + 1))
    fi
  done < <(grep -rnE '^\s*#\s*include\s*"[^"/]+/' "$folder" || true)
done

# The libraries keep their platform side in linux/ folders: GTK, GLib, WebKit, libnotify and
# POSIX-only headers are included nowhere else in src/.
platform_headers='(gtk|gdk|gdk-pixbuf|gio|glib|glib-object|webkit2|libsoup|libnotify|jsc|X11|sys|netinet|arpa|linux|asio/posix|asio/local)/[^>]+|(glib|gio|unistd|fcntl|fnmatch|glob|regex|poll|pwd|grp|dirent|spawn|sched|semaphore|pthread|dlfcn|termios|netdb|ifaddrs|signal|syslog|wordexp)\.h'
while IFS= read -r found; do
  echo "$found: platform headers belong in a linux/ folder"
  faults=$((faults + 1))
done < <(grep -rnE "^\s*#\s*include\s*<($platform_headers)>" src --exclude-dir=linux || true)

# The page's layer of a file under web/src: assets and styles 0, native 1 up to pages 5, the rest
# (the entry and the router) 6.
page_layer() {
  case $1 in
    assets/* | styles/*) echo 0 ;;
    native/*) echo 1 ;;
    core/*) echo 2 ;;
    biz/*) echo 3 ;;
    components/*) echo 4 ;;
    pages/*) echo 5 ;;
    *) echo 6 ;;
  esac
}

if [[ -d web/src ]]; then
  # file:line:... from '../layer/module.js' (and import '...'); packages are not the page's own,
  # and a test may use any layer and the tests' own support (testing/).
  while IFS= read -r found; do
    file=${found%%:*}
    rest=${found#*:}
    line=${rest%%:*}
    target=${found##*from \'}
    target=${target#*import \'}
    target=${target%%\'*}
    source=${file#web/src/}
    resolved=$(realpath -m --relative-to=web/src "$(dirname "$file")/$target")
    if (($(page_layer "$resolved") > $(page_layer "$source"))); then
      echo "$file:$line imports $resolved, which lies above it"
      faults=$((faults + 1))
    fi
  done < <(grep -rnE "(from|import) '\.{1,2}/" web/src --include='*.js' --include='*.vue' \
    --exclude='*.test.js' || true)
fi

if ((faults > 0)); then
  echo "$faults include(s), import(s) or folder(s) break the layering"
  exit 1
fi
echo "every include and import points down"
