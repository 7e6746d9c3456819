#!/usr/bin/env bash
# Sets up, builds and starts Travonel. Until the desktop application lands, this builds
# the traffic decoders and runs the most useful tool there is on a sample capture.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ -x build/travonel ]; then
  exec build/travonel "$@"
fi
echo "The desktop application is not built yet: showing what the decoders make of a capture."
if [ -x build/tools/kvldump ]; then
  sample=build/sample.kvl
  if [ -x build/tools/trafficgen ]; then
    build/tools/trafficgen --out "$sample" >/dev/null
  else
    printf '#T:12:00:00\r\n' >"$sample"
  fi
  exec build/tools/kvldump "$sample"
fi
echo "No tool to run yet: the decoder tests show what is there (./test.sh)."
