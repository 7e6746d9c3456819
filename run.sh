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
  sim_dir=$(mktemp -d -t travonel-sim.XXXXXX)
  sim_seconds=1800  # half an hour of traffic, played in a loop
  build/tools/trafficgen --format mix --aircraft 40 --seconds "$sim_seconds" --out "$sim_dir/traffic.kvl"
  rate=$(( $(stat -c %s "$sim_dir/traffic.kvl") / sim_seconds + 1 ))
  build/tools/devsim --link "$sim_dir/ttySIM0" --traffic "$sim_dir/traffic.kvl" \
    --bytes-per-second "$rate" </dev/null >"$sim_dir/devsim.log" 2>&1 &
  sim_pid=$!
  trap 'kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; rm -rf "$sim_dir"' EXIT
  for _ in $(seq 100); do [ -e "$sim_dir/ttySIM0" ] && break; sleep 0.1; done
  export TRAVONEL_EXTRA_PORTS="$sim_dir/ttySIM0${TRAVONEL_EXTRA_PORTS:+:$TRAVONEL_EXTRA_PORTS}"
  echo "Simulated device on $sim_dir/ttySIM0: choose it in Connect."
  build/travonel ${args[@]+"${args[@]}"}
else
  exec build/travonel ${args[@]+"${args[@]}"}
fi
