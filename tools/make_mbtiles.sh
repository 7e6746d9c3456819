#!/bin/sh
# Makes an MBTiles file of vector tiles in the OpenMapTiles schema from an OSM file, with
# Debian's osmium and tilemaker: the way a user makes an offline map of their own region.
# usage: make_mbtiles.sh AREA.osm|AREA.osm.pbf OUTPUT.mbtiles
# TILEMAKER_THREADS sets tilemaker's threads (default: all cores).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 AREA.osm OUTPUT.mbtiles" >&2; exit 2; }
input=$(realpath "$1")
output=$2
examples=/usr/share/doc/tilemaker/examples
work=$(mktemp -d "${TMPDIR:-/tmp}/travonel-mbtiles-XXXXXX")
trap 'rm -rf "$work"' EXIT

osmium cat "$input" -o "$work/area.osm.pbf" -O
# The example configuration reads four layers (ocean, urban areas, ice shelves, glaciers) from
# shapefiles that an extract does not come with; with them and no bounding box, tilemaker
# stops before writing anything.
jq 'del(.layers.ocean, .layers.urban_areas, .layers.ice_shelf, .layers.glacier)' \
  "$examples/config-openmaptiles.json" >"$work/config.json"
cp "$examples/process-openmaptiles.lua" "$work/process.lua"
if ! (cd "$work" && tilemaker --input area.osm.pbf --output area.mbtiles --config config.json \
        --process process.lua --threads "${TILEMAKER_THREADS:-0}" >tilemaker.log 2>&1); then
  cat "$work/tilemaker.log" >&2
  exit 1
fi
# Copied beside the target first, so the target appears whole or not at all.
cp "$work/area.mbtiles" "$output.part"
mv "$output.part" "$output"
