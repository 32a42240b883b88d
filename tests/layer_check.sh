#!/usr/bin/env bash
# Layer check: every folder includes only from itself and from the folders
# below it. The order below is the one place that states the layers, bottom
# first; names on one line share a rank and never include each other.
# arraysim stands beside the layers: it uses platform and protocol only, and
# only the instance (which can host simulated arrays) includes it.
#
# front/ is cut further into rooms (front/<room>/), ordered the same way
# among themselves; front/ holds no source outside them.
#
# Usage: layer_check.sh <source root>. Prints every upward include as
# "<file>: includes <header> (<folder> is above <folder>)", where a folder
# may be a room ("front/groups"), and every source of front/ outside its
# rooms as "<file>: outside the rooms of front/"; exits 1 when there is one,
# 0 otherwise.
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

# The rooms of front/, bottom first: the command loop with the record and
# callback table every room reads; the -x subcommands with drive and device
# resolution; the status commands; the group routines; the takeover
# machines; the command path on top (entry, parser, executor); app/ above all.
rooms=(
  "loop"
  "devices"
  "status"
  "groups"
  "takeover"
  "command_path"
  "app"
)

declare -A rank
for i in "${!layers[@]}"; do
  for f in ${layers[$i]}; do rank[$f]=$i; done
done
declare -A roomrank
for i in "${!rooms[@]}"; do
  for r in ${rooms[$i]}; do roomrank[front/$r]=$i; done
done

allowed() {  # allowed <from folder> <to folder>
  local from=$1 to=$2
  [ "$from" = "$to" ] && return 0
  if [ "${from%%/*}" = front ] && [ "${to%%/*}" = front ]; then
    # Between rooms; a source outside them is reported on its own.
    [ -n "${roomrank[$from]:-}" ] && [ -n "${roomrank[$to]:-}" ] || return 0
    [ "${roomrank[$to]}" -lt "${roomrank[$from]}" ]
    return
  fi
  from=${from%%/*}
  to=${to%%/*}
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
  # Inside front/ the folder is the room.
  if [ "$folder" = front ] && [[ $file == front/*/* ]]; then
    folder=${file#front/}
    folder=front/${folder%%/*}
  fi
  if [ "$to" = front ] && [[ $header == front/*/* ]]; then
    to=${header#front/}
    to=front/${to%%/*}
  fi
  if ! allowed "$folder" "$to"; then
    echo "$file: includes $header ($to is above $folder)"
    bad=1
  fi
done < <(grep -rE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${folders[@]}")
# Sources of front/ outside its rooms.
if [ -d front ]; then
  while IFS= read -r file; do
    rest=${file#front/}
    if [[ $rest != */* ]] || [ -z "${roomrank[front/${rest%%/*}]:-}" ]; then
      echo "$file: outside the rooms of front/"
      bad=1
    fi
  done < <(find front -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
fi
exit $bad
