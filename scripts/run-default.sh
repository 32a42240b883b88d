#!/usr/bin/env bash
# Runs the commands against the embedded default (all but twinshed, which
# needs a cascade): two local instances (instance 0 and 1, each naming the
# other as the partner of groups G1 and G2), each reaching its array (64034,
# 64035) as an IP command device of one arraysim process on loopback, in a
# temporary install root below $TMPDIR (else /tmp).
# Builds the programs first when build/bin lacks them.
#
#   scripts/run-default.sh              runs the commands, then stops the arrays
#                                       and instances and removes the install root
#   KEEP=1 scripts/run-default.sh       leaves the arrays and both instances
#                                       running and prints the install root and
#                                       the command that stops them
#   scripts/run-default.sh stop <root>  stops what a KEEP=1 run left running and
#                                       removes its install root (KEEP=1 keeps it)
set -uo pipefail
cd "$(dirname "$0")/.."

# The programs this script started, one process id a line, in the install root:
# what `stop` ends, and nothing else.
PIDFILE=run-default.pids

# Whether process $1 is one that was started for install root $2: a process id
# may have been handed to another program since.
ours() {
    local env
    env=$(tr '\0' '\n' 2>/dev/null < "/proc/$1/environ") || return 1
    grep -qxF "TULVM_ROOT=$2" <<< "$env"
}

# Stops the programs listed in $1/$PIDFILE: SIGTERM, up to 5 s each to end,
# then SIGKILL.
stopall() {
    local root=$1 p pids=()
    [ -f "$root/$PIDFILE" ] || return 0
    while read -r p; do
        [[ $p =~ ^[0-9]+$ ]] && ours "$p" "$root" && pids+=("$p")
    done < "$root/$PIDFILE"
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 50); do ours "$p" "$root" || break; sleep 0.1; done
        ours "$p" "$root" && kill -KILL "$p" 2>/dev/null
    done
    # a child of this shell leaves no zombie behind
    wait 2>/dev/null
    return 0
}

if [ "${1:-}" = stop ]; then
    root=${2:-}
    if [ -z "$root" ] || [ ! -f "$root/$PIDFILE" ]; then
        echo "usage: scripts/run-default.sh stop <install root printed by a KEEP=1 run>" >&2
        exit 2
    fi
    stopall "$root"
    if [ "${KEEP:-0}" = 1 ]; then echo "install root kept: $root"; else rm -rf "$root"; fi
    exit 0
fi

BIN=${BIN:-build/bin}
if [ ! -x "$BIN/tulvmd" ] || [ ! -x "$BIN/twinhold" ] || [ ! -x "$BIN/arraysim" ]; then
    echo "$BIN lacks the programs: building them in build/ first (this takes several minutes)"
    buildlog=$(mktemp "${TMPDIR:-/tmp}/twin-build.XXXXXX")
    if ! { cmake -S . -B build -G Ninja && cmake --build build; } > "$buildlog" 2>&1; then
        tail -n 40 "$buildlog" >&2
        echo "the build failed; its whole output: $buildlog" >&2
        exit 1
    fi
    rm -f "$buildlog"
    echo "built"
    BIN=build/bin
fi

# UDP ports that the kernel picks free: each socket connected to 127.0.0.1 is
# given an unused port of the kernel's ephemeral range, read back from
# /proc/net/udp by the socket's inode. All are held until every one is known,
# so no two are the same.
freeports() {
    local n=$1 fd ino line fds=() ports=()
    for _ in $(seq "$n"); do
        exec {fd}<>/dev/udp/127.0.0.1/9 || return 1
        fds+=("$fd")
        ino=$(readlink "/proc/$BASHPID/fd/$fd") || return 1
        ino=${ino#socket:[}
        ino=${ino%]}
        line=$(awk -v i="$ino" '$10 == i { print $2; exit }' /proc/net/udp)
        [ -n "$line" ] || return 1
        ports+=($((16#${line#*:})))
    done
    for fd in "${fds[@]}"; do exec {fd}>&-; done
    echo "${ports[@]}"
}

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/twin-default.XXXXXX") || exit 1
: > "$ROOT/$PIDFILE"
DONE=0
cleanup() {
    if [ "${KEEP:-0}" = 1 ] && [ "$DONE" = 1 ]; then
        echo
        echo "The arrays and both instances keep running; install root: $ROOT"
        echo "stop them (and remove the install root) with:"
        echo "    scripts/run-default.sh stop $ROOT"
        return
    fi
    stopall "$ROOT"
    if [ "${KEEP:-0}" = 1 ]; then echo "install root kept: $ROOT"; else rm -rf "$ROOT"; fi
}
trap cleanup EXIT

# The partner endpoint of each instance (TULVM_MON) and the port its IP
# command device client binds (TULVM_IPSCPORT).
read -r port0 port1 ipsc0 ipsc1 <<< "$(freeports 4)"
if [ -z "${ipsc1:-}" ]; then
    echo "no free UDP ports found" >&2
    exit 1
fi

# The arrays: one arraysim process serves both, each on a UDP port of its own
# that the kernel picks, and prints one "IPCMD-<address>-<port>-<unit> <serial>
# <ldev>" line per command device once it listens.
# Each array declares LDEVs 1 to 4. Those behind d1 and d2 (group G1) are
# remote-copy pairs in PAIR (fence data), P-VOLs on 64034, S-VOLs on 64035.
# Those behind d3 and d4 (group G2) are asynchronous pairs in consistency
# group 5, whose sequence stands at 1000 with 990 applied, 5 more applied at
# each table read.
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
TULVM_ROOT=$ROOT "$BIN/arraysim" -f "$ROOT/arrays.sim" </dev/null \
    > "$ROOT/arraysim.out" 2> "$ROOT/arraysim.err" &
simpid=$!
echo "$simpid" >> "$ROOT/$PIDFILE"
for _ in $(seq 100); do
    [ "$(wc -l < "$ROOT/arraysim.out")" -ge 2 ] && break
    kill -0 "$simpid" 2>/dev/null || break
    sleep 0.1
done
cmddev() { awk -v s="$1" '$2 == s { print $1; exit }' "$ROOT/arraysim.out"; }
dev0=$(cmddev 64034)
dev1=$(cmddev 64035)
if [ -z "$dev0" ] || [ -z "$dev1" ]; then
    echo "arraysim did not come up:" >&2
    cat "$ROOT/arraysim.err" >&2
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
# instance inst, the port of its IP command device client
start() {
    TULVM_ROOT=$ROOT TULVMINST=$1 TULVM_CONF=$ROOT/tulvm$1.conf TULVM_IPSCPORT=$2 \
        TULVM_LOG=$ROOT/TULVM/log/inst$1 "$BIN/tulvmd" </dev/null > "$ROOT/tulvmd$1.out" 2>&1 &
    local pid=$!
    echo "$pid" >> "$ROOT/$PIDFILE"
    for _ in $(seq 100); do
        [ -S "$ROOT/TULVM/instslot/lcmep0$1" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "tulvmd instance $1 did not start; its output and log:" >&2
    cat "$ROOT/tulvmd$1.out" "$ROOT"/TULVM/log/inst$1/*/tulvm_log.txt >&2 2>/dev/null
    exit 1
}
start 0 "$ipsc0"
start 1 "$ipsc1"
echo "instances 0 and 1 running (install root $ROOT)"
# Each instance binds two UDP endpoints, each logged "TULVM remote endpoint
# bound": first, at its first array read, the IP command device client's (the
# any-address, TULVM_IPSCPORT), then the partner endpoint (TULVM_MON).
for inst in 0 1; do
    port=port$inst ipsc=ipsc$inst
    echo "instance $inst: partner endpoint (TULVM_MON) port ${!port}," \
        "IP command device client (TULVM_IPSCPORT) port ${!ipsc}; its log says:"
    grep -h -e "TULVM set to" -e "remote endpoint bound" -e "execute-test read is done" \
        "$ROOT"/TULVM/log/inst$inst/*/tulvm_log.txt
done

# instance, then the command and its arguments; the command's output and exit
# status follow
run() {
    local inst=$1; shift
    echo
    echo "\$ TULVMINST=$inst $*"
    TULVM_ROOT=$ROOT TULVMINST=$inst "$BIN/$@" </dev/null
    echo "exit status $?"
}
# the same, for a command that this configuration refuses: $1 says why
refused() {
    local why=$1; shift
    run "$@"
    echo "(expected: $why)"
}
for inst in 0 1; do
    run $inst twinhold -g G1 -s pair -t 10
    run $inst twinhold -g G1 -nowait
    run $inst twinprobe -g G1 -c
    run $inst twinwatch -g G1 -nowait
    if [ $inst = 0 ]; then
        refused "225 EX_VOLCUR: the currency check judges S-VOLs; instance 0 holds the P-VOLs, each listed as a P-VOL" \
            $inst twinfresh -g G1
    else
        run $inst twinfresh -g G1
    fi
    refused "222 EX_INVVOL: G1's pairs are synchronous, in no consistency group, so they have no Q-Marker" \
        $inst twindrain -g G1 -t 5
    run $inst twindrain -g G2 -nowait
    run $inst twindrain -g G2 -t 5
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
DONE=1
