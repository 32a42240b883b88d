#!/usr/bin/env bash
# Runs the seven commands against the embedded default: two local instances
# (instance 0 and 1, each naming the other as the partner of group G1), each
# reaching its array (64034, 64035) as an IP command device of one arraysim
# process on loopback, in a temporary install root that is removed afterwards
# (KEEP=1 keeps it). Builds the programs first when build/bin lacks them.
set -uo pipefail
cd "$(dirname "$0")/.."

BIN=${BIN:-build/bin}
if [ ! -x "$BIN/tulvmd" ] || [ ! -x "$BIN/twinhold" ] || [ ! -x "$BIN/arraysim" ]; then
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

# The arrays: one arraysim process serves both, each on a UDP port of its own,
# and prints one "IPCMD-<address>-<port>-<unit> <serial> <ldev>" line per
# command device once it listens.
# The LDEVs behind d1 and d2 are remote-copy pairs in PAIR (fence data),
# P-VOLs on 64034, S-VOLs on 64035. Those behind d3 and d4 (group G2) are
# asynchronous pairs in consistency group 5, whose sequence stands at 1000
# with 990 applied, 5 more applied at each table read.
cat > "$ROOT/arrays.sim" <<SIM
array  64034
cmddev 64034 0
ldev   64034 1 CL1-A 0 1
ldev   64034 2 CL1-A 0 2
ldev   64034 3 CL1-A 0 3
ldev   64034 4 CL1-A 0 4
pair   64034 1 0 tulv P PAIR 64035 1 fence data
pair   64034 2 0 tulv P PAIR 64035 2 fence data
pair   64034 3 0 tulv P PAIR 64035 3 fence async ctg 5
pair   64034 4 0 tulv P PAIR 64035 4 fence async ctg 5
ctg    64034 5 head 1000 applied 990 drain 5
array  64035
cmddev 64035 0
ldev   64035 1 CL1-A 0 1
ldev   64035 2 CL1-A 0 2
ldev   64035 3 CL1-A 0 3
ldev   64035 4 CL1-A 0 4
pair   64035 1 0 tulv S PAIR 64034 1 fence data
pair   64035 2 0 tulv S PAIR 64034 2 fence data
pair   64035 3 0 tulv S PAIR 64034 3 fence async ctg 5
pair   64035 4 0 tulv S PAIR 64034 4 fence async ctg 5
ctg    64035 5 head 1000 applied 990 drain 5
SIM
TULVM_ROOT=$ROOT "$BIN/arraysim" -f "$ROOT/arrays.sim" > "$ROOT/arraysim.out" &
PIDS+=($!)
for _ in $(seq 100); do
    [ "$(wc -l < "$ROOT/arraysim.out")" -ge 2 ] && break
    kill -0 "${PIDS[-1]}" 2>/dev/null || break
    sleep 0.1
done
cmddev() { awk -v s="$1" '$2 == s { print $1; exit }' "$ROOT/arraysim.out"; }
dev0=$(cmddev 64034)
dev1=$(cmddev 64035)
if [ -z "$dev0" ] || [ -z "$dev1" ]; then
    echo "arraysim did not come up" >&2
    exit 1
fi
echo "arraysim serves: $dev0 (64034), $dev1 (64035)"

# instance inst, own port, partner port, command device
writeconf() {
    cat > "$ROOT/tulvm$1.conf" <<CONF
TULVM_MON
# ip_address   service   poll(10ms)   timeout(10ms)
localhost      $2        100          3000

TULVM_CMD
$4

TULVM_DEV
# group  device  port    target  LUN
G1       d1      CL1-A   0       1
G1       d2      CL1-A   0       2
G2       d3      CL1-A   0       3
G2       d4      CL1-A   0       4

TULVM_INST
# group  partner    service
G1       localhost  $3
G2       localhost  $3

TULVM_CTQM
# group  interval(10ms)  mode
G2       100             run
CONF
}
writeconf 0 "$port0" "$port1" "$dev0"
writeconf 1 "$port1" "$port0" "$dev1"

# Each instance logs into a directory of its own (an instance empties its log
# directory at start).
# The IP command device client of each instance binds a port of its own.
start() {
    TULVM_ROOT=$ROOT TULVMINST=$1 TULVM_CONF=$ROOT/tulvm$1.conf \
        TULVM_IPSCPORT=$((port0 + 10 + $1)) \
        TULVM_LOG=$ROOT/TULVM/log/inst$1 "$BIN/tulvmd" &
    PIDS+=($!)
    for _ in $(seq 100); do
        [ -S "$ROOT/TULVM/instslot/lcmep0$1" ] && return 0
        kill -0 "${PIDS[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "tulvmd instance $1 did not start; its log:" >&2
    cat "$ROOT"/TULVM/log/inst$1/*/tulvm_log.txt >&2 2>/dev/null
    exit 1
}
start 0
start 1
echo "instances 0 and 1 running (install root $ROOT)"
for inst in 0 1; do
    echo "instance $inst remote endpoint:"
    grep -h -e "TULVM set to" -e "remote endpoint bound" -e "execute-test read is done" \
        "$ROOT"/TULVM/log/inst$inst/*/tulvm_log.txt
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
    run $inst twinwatch -g G1 -nowait
    run $inst twinfresh -g G1
    run $inst twindrain -g G1 -t 5
    run $inst twindrain -g G2 -nowait
    run $inst twindrain -g G2 -t 5
    run $inst twinshed -g G1 -gs G1
done

# A takeover of G1: nothing to do on the P-VOL host (instance 0); from the
# S-VOL host (instance 1) the pair is swapped, and swapped back from 0.
echo
echo "takeover of G1"
run 0 twinseize -g G1
run 1 twinseize -g G1
run 1 twinhold -g G1 -s pair -t 30
run 1 twinprobe -g G1
run 0 twinprobe -g G1
run 0 twinseize -g G1
run 0 twinhold -g G1 -s pair -t 30
run 0 twinprobe -g G1
