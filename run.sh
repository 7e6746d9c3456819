#!/usr/bin/env bash
# Sets up, builds and starts Travonel, the desktop application (build/travonel).
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target travonel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
Travonel is built (build/travonel) but cannot start: it is a desktop application and no
display is available (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a graphical session, or on a virtual display:  xvfb-run -a ./run.sh
MSG
  exit 1
fi
exec build/travonel "$@"
