#!/usr/bin/env bash
# Fails on any include of a later folder of the program, naming file and
# line, and on a network client made outside ServiceNetworkAccessManager.
# The order is in tolva_macos_standalone/LAYERS.
set -uo pipefail
cd "$(dirname "$0")/../tolva_macos_standalone"
mapfile -t order < <(sed -e 's/#.*//' LAYERS | awk 'NF { print $1 }')
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done
status=0
checked=0
for folder in "${order[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r -d '' file; do
    checked=$((checked + 1))
    while IFS=: read -r line target; do
      top=${target%%/*}
      [ -n "${rank[$top]+x}" ] || continue
      if [ "${rank[$top]}" -gt "${rank[$folder]}" ]; then
        echo "$file:$line: includes $target ($top comes after $folder)"
        status=1
      fi
    done < <(grep -noE '^\s*#\s*include\s+"[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"([^"]+)"/\1:\2/')
  done < <(find "$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
# Every folder of the program is in the list.
for dir in */; do
  dir=${dir%/}
  case $dir in tests|resources) continue ;; esac
  if [ -z "${rank[$dir]+x}" ]; then
    echo "$dir/: a folder missing from LAYERS"
    status=1
  fi
done
# Fetches that may reach the backend service go through its one network
# client, which trusts the pinned certificate; no other is made.
while IFS= read -r hit; do
  echo "$hit: a network client other than ServiceNetworkAccessManager"
  status=1
done < <(grep -rnE 'new QNetworkAccessManager|QNetworkAccessManager [A-Za-z_]+[;({]' --include='*.cpp' --include='*.h' . \
           | grep -v -e '^./tests/' -e '^./services/ServiceNetworkAccessManager\.' | cut -d: -f1,2)
[ "$status" -eq 0 ] && echo "check-layers: $checked files, no include of a later folder"
exit "$status"
