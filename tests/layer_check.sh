#!/usr/bin/env bash
# Layer check: every folder includes only from itself and from the folders
# below it. The order below is the one place that states the layers, bottom
# first; names on one line share a rank and never include each other.
# arraysim stands beside the layers: it uses platform and protocol only, and
# only the instance (which can host simulated arrays) includes it.
#
# Usage: layer_check.sh <source root>. Prints every upward include as
# "<file>: includes <header> (<folder> is above <folder>)" and exits 1 when
# there is one, 0 otherwise.
set -u
root=${1:?usage: layer_check.sh <source root>}

layers=(
  "platform"
  "protocol"
  "model"
  "transport"
  "config"
  "cfgreq"
  "pairops"
  "monitor"
  "front instance"
)

declare -A rank
for i in "${!layers[@]}"; do
  for f in ${layers[$i]}; do rank[$f]=$i; done
done

allowed() {  # allowed <from folder> <to folder>
  local from=$1 to=$2
  [ "$from" = "$to" ] && return 0
  if [ "$from" = arraysim ]; then
    [ "$to" = platform ] || [ "$to" = protocol ]
    return
  fi
  if [ "$to" = arraysim ]; then
    [ "$from" = instance ]
    return
  fi
  [ -n "${rank[$from]:-}" ] && [ -n "${rank[$to]:-}" ] || return 0
  [ "${rank[$to]}" -lt "${rank[$from]}" ]
}

bad=0
cd "$root" || exit 2
folders=()
for folder in "${!rank[@]}" arraysim; do [ -d "$folder" ] && folders+=("$folder"); done
[ ${#folders[@]} -eq 0 ] && exit 0
# One pass over every source: "<file>:<include line>".
while IFS= read -r hit; do
  file=${hit%%:*}
  header=${hit#*\"}
  header=${header%%\"*}
  folder=${file%%/*}
  to=${header%%/*}
  [ "$to" = "$header" ] && continue
  if ! allowed "$folder" "$to"; then
    echo "$file: includes $header ($to is above $folder)"
    bad=1
  fi
done < <(grep -rE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${folders[@]}")
exit $bad
