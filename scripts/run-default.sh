#!/usr/bin/env bash
# Runs the seven commands against the embedded default: two local instances
# (instance 0 and 1, each naming the other as the partner of group G1) over
# simulated arrays, in a temporary install root that is removed afterwards
# (KEEP=1 keeps it). Builds the programs first when build/bin lacks them.
set -uo pipefail
cd "$(dirname "$0")/.."

BIN=${BIN:-build/bin}
if [ ! -x "$BIN/tulvmd" ] || [ ! -x "$BIN/twinhold" ]; then
    cmake -S . -B build -G Ninja >/dev/null && cmake --build build >/dev/null || exit 1
    BIN=build/bin
fi

ROOT=$(mktemp -d /tmp/twin-default.XXXXXX)
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${PIDS[@]}"; do
        for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null
    done
    if [ "${KEEP:-0}" = 1 ]; then echo "install root kept: $ROOT"; else rm -rf "$ROOT"; fi
}
trap cleanup EXIT

port0=$((20000 + RANDOM % 20000))
port1=$((port0 + 1))

# instance inst, own port, partner port, array serial
writeconf() {
    cat > "$ROOT/tulvm$1.conf" <<CONF
TULVM_MON
# ip_address   service   poll(10ms)   timeout(10ms)
localhost      $2        1000         3000

TULVM_CMD
SIM:$4:0

TULVM_DEV
# group  device  port    target  LUN
G1       d1      CL1-A   0       1
G1       d2      CL1-A   0       2

TULVM_INST
# group  partner    service
G1       localhost  $3
CONF
}
writeconf 0 "$port0" "$port1" 64034
writeconf 1 "$port1" "$port0" 64035

# Each instance logs into a directory of its own (an instance empties its log
# directory at start).
start() {
    TULVM_ROOT=$ROOT TULVMINST=$1 TULVM_CONF=$ROOT/tulvm$1.conf TULVM_SIMARRAY=$2:0 \
        TULVM_LOG=$ROOT/TULVM/log/inst$1 "$BIN/tulvmd" &
    PIDS+=($!)
    for _ in $(seq 100); do
        [ -S "$ROOT/TULVM/mailslot/lcmep0$1" ] && return 0
        kill -0 "${PIDS[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "tulvmd instance $1 did not start; its log:" >&2
    cat "$ROOT"/TULVM/log/inst$1/*/tulvm_log.txt >&2 2>/dev/null
    exit 1
}
start 0 64034
start 1 64035
echo "instances 0 and 1 running (install root $ROOT)"
for inst in 0 1; do
    echo "instance $inst remote endpoint:"
    grep -h -e "TULVM set to" -e "remote endpoint bound" "$ROOT"/TULVM/log/inst$inst/*/tulvm_log.txt
done

run() {
    local inst=$1; shift
    echo
    echo "\$ TULVMINST=$inst $*"
    TULVM_ROOT=$ROOT TULVMINST=$inst "$BIN/$@" </dev/null
    echo "exit status $?"
}
for inst in 0 1; do
    run $inst twinhold -g G1 -s pair -t 10
    run $inst twinhold -g G1 -nowait
    run $inst twinprobe -g G1 -c
    run $inst twinwatch -g G1
    run $inst twinfresh -g G1
    run $inst twindrain -g G1 -t 5
    run $inst twinseize -g G1
    run $inst twinshed -g G1 -gs G1
done
