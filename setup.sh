#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages. Quick when all are present.
set -euo pipefail
PACKAGES=(
  build-essential cmake g++ gcc libgcc-12-dev pkg-config
  clang-14 clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libwxgtk3.2-dev nlohmann-json3-dev libfreetype-dev libglm-dev
  libcurl4-openssl-dev libsqlite3-dev zlib1g-dev libssl-dev libprotozero-dev libfmt-dev
  osmium-tool tilemaker jq
  libepoxy-dev libyaml-cpp-dev libglu1-mesa-dev libgl1-mesa-dri libegl-dev
  fonts-roboto-unhinted fonts-noto-core fonts-droid-fallback
  libegl-mesa0 libspnav-dev libx11-dev
  xvfb xauth locales
)
# A comma-decimal locale, so the tests can prove number parsing ignores the user's locale.
ensure_test_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE.utf8$' && return 0
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 2>/dev/null || true
}
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_test_locale
  exit 0
fi
echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${PACKAGES[@]}"
ensure_test_locale
