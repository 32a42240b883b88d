#!/usr/bin/env bash
# Runs the layer check over small planted trees: each row is a file, the
# header it includes and whether the check must refuse it. A refusal must
# name the file and the header.
set -u
check=${1:?usage: layer_check_selftest.sh <layer_check.sh>}
fail=0
while read -r file header verdict; do
  [ -z "$file" ] && continue
  tree=$(mktemp -d)
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include <cstdio>\n#include "%s"\n' "$header" > "$tree/$file"
  out=$(bash "$check" "$tree"); rc=$?
  rm -rf "$tree"
  if [ "$verdict" = refused ]; then
    if [ $rc -ne 1 ] || [[ "$out" != *"$file: includes $header"* ]]; then
      echo "not refused: $file -> $header (rc $rc, output '$out')"; fail=1
    fi
  elif [ $rc -ne 0 ] || [ -n "$out" ]; then
    echo "wrongly refused: $file -> $header (rc $rc, output '$out')"; fail=1
  fi
done <<'ROWS'
platform/debug_log.cpp      front/command_loop.h          refused
platform/debug_log.cpp      platform/path_text.h          allowed
protocol/local_messages.h   model/unit_table.h            refused
model/unit_table.cpp        protocol/exit_codes.h         allowed
transport/client_link.cpp   config/config_reader.h        refused
config/config_reader.cpp    transport/identification_read.h allowed
cfgreq/request_frame.cpp    monitor/monitor_table.h       refused
front/executor.cpp          instance/instance_service.h   refused
instance/instance_service.cpp front/command_loop.h        refused
instance/instance_service.cpp monitor/monitor_table.h     allowed
front/executor.cpp          arraysim/simulated_array.h    refused
instance/simulated_arrays.cpp arraysim/simulated_array.h  allowed
arraysim/array_model.cpp    transport/command_block.h     refused
arraysim/array_model.cpp    protocol/command_device_blocks.h allowed
front/status/volume_check.cpp front/takeover/check_table.h refused
front/loop/command_loop.cpp front/command_path/exit_report.h refused
front/takeover/takeover.cpp front/groups/pair_dispatch.h  allowed
front/groups/pair_create.cpp front/devices/inquiry_identity.h allowed
ROWS
exit $fail
