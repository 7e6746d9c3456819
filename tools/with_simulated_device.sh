#!/usr/bin/env bash
# Runs a program beside a simulated device with live traffic on a pseudo-terminal, which it
# lists among the serial ports (TRAVONEL_EXTRA_PORTS). Afterwards it ends the device and
# removes its temporary folder, however the program or the device ended, and exits with the
# program's status.
#   tools/with_simulated_device.sh TOOLS_DIR PROGRAM [ARGUMENTS...]
# TOOLS_DIR holds the built trafficgen and devsim (build/tools).
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 TOOLS_DIR PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
tools=$1
shift

sim_dir=$(mktemp -d -t travonel-sim.XXXXXX)
sim_pid=
cleanup() {
  local status=$?
  if [ -n "$sim_pid" ]; then
    # The device may have died during the session: nothing left to end then.
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$sim_dir"
  exit "$status"
}
trap cleanup EXIT

sim_seconds=1800  # half an hour of traffic, played in a loop
"$tools/trafficgen" --format mix --aircraft 40 --seconds "$sim_seconds" --out "$sim_dir/traffic.kvl"
rate=$(( $(stat -c %s "$sim_dir/traffic.kvl") / sim_seconds + 1 ))
"$tools/devsim" --link "$sim_dir/ttySIM0" --traffic "$sim_dir/traffic.kvl" \
  --bytes-per-second "$rate" </dev/null >"$sim_dir/devsim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$sim_dir/ttySIM0" ] && break; sleep 0.1; done
export TRAVONEL_EXTRA_PORTS="$sim_dir/ttySIM0${TRAVONEL_EXTRA_PORTS:+:$TRAVONEL_EXTRA_PORTS}"
echo "Simulated device on $sim_dir/ttySIM0: choose it in Connect."
"$@"
