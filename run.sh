#!/usr/bin/env bash
# Sets up, builds and starts Travonel, the desktop application (build/travonel).
#   ./run.sh --simulate   also starts a simulated device with live traffic on a pseudo-terminal
#                         and lists it among the ports, so Connect works without hardware.
set -euo pipefail
cd "$(dirname "$0")"
simulate=0
args=()
for a in "$@"; do
  if [ "$a" = "--simulate" ]; then simulate=1; else args+=("$a"); fi
done

./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(travonel)
[ $simulate -eq 1 ] && targets+=(devsim trafficgen)
cmake --build build -j "$(nproc)" --target "${targets[@]}"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
Travonel is built (build/travonel) but cannot start: it is a desktop application and no
display is available (neither DISPLAY nor WAYLAND_DISPLAY is set).
Start it from a graphical session, or on a virtual display:  xvfb-run -a ./run.sh
MSG
  exit 1
fi

if [ $simulate -eq 1 ]; then
  exec tools/with_simulated_device.sh build/tools build/travonel ${args[@]+"${args[@]}"}
else
  exec build/travonel ${args[@]+"${args[@]}"}
fi
