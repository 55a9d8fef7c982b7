#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only when missing.
# Quiet when everything is already there.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)

debs=(
  build-essential cmake pkg-config git
  clang-16 libclang-rt-16-dev
  libsodium-dev libargon2-dev zlib1g-dev libicu-dev nlohmann-json3-dev
  libbrotli-dev gperf
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  valgrind python3 locales
  libwebkit2gtk-4.1-dev libgtk-3-dev bubblewrap xdg-dbus-proxy
  xvfb xauth x11-utils imagemagick strace
  poppler-utils
  chromium
  nodejs npm
  fonts-dejavu-core
)

missing=()
for p in "${debs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# Node.js and npm may come from outside Debian's archive on some machines;
# accept any working node/npm on PATH.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ $p == nodejs || $p == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages: test oracles, QR libraries, fonts, the browser driver.
cd "$here"
stamp=node_modules/.setup-stamp
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "setup: installing npm packages"
  # No update notice, funding or audit lines: set-up says only what it does.
  PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --no-update-notifier --loglevel=error >/dev/null
  touch "$stamp"
fi
