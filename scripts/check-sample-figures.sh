#!/usr/bin/env bash
# Compares the RMS figures of a scene-flow demo report (results.txt) with upper
# limits; fails, naming each figure over its limit, when any is.
#
#   scripts/check-sample-figures.sh RESULTS Z_VELOCITY OPTICAL_FLOW SCENE_FLOW
#
# The limits are in the report's own units (its "---RMS---" section). A figure
# that is not a plain number (nan, inf) or is missing is over any limit.
set -euo pipefail
if [[ $# -ne 4 ]]; then
  echo "usage: $0 RESULTS Z_VELOCITY OPTICAL_FLOW SCENE_FLOW" >&2
  exit 2
fi
results=$1
[[ -f $results ]] || { echo "no report at $results" >&2; exit 1; }
awk -v limit_z="$2" -v limit_of="$3" -v limit_sf="$4" '
  function check(name, limit) {
    if (!(name in figure) || figure[name] !~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/ || figure[name] + 0 > limit + 0) {
      printf "RMS %s = %s is over its limit %s\n", name, (name in figure ? figure[name] : "(missing)"), limit > "/dev/stderr"
      return 1
    }
    printf "RMS %s = %s (limit %s)\n", name, figure[name], limit
    return 0
  }
  /^---/ { section = $0; next }
  section == "---RMS---" && $3 == "=" { figure[$1 " " $2] = $4 }
  END {
    bad = check("Z Velocity", limit_z) + check("Optical Flow", limit_of) + check("Scene Flow", limit_sf)
    exit bad > 0
  }' "$results"
