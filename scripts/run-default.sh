#!/usr/bin/env bash
# Runs the commands against the embedded default (all but twinshed, which
# needs a cascade): two local instances (instance 0 and 1, each naming the
# other as the partner of groups G1 and G2), each reaching its array (64034,
# 64035) as an IP command device of one arraysim process on loopback, in a
# temporary install root below $TMPDIR (else /tmp; /tmp too when the real
# path of $TMPDIR is too long for the socket names below the root).
# Builds the programs first when build/bin lacks them.
#
#   scripts/run-default.sh              runs the commands, then stops the arrays
#                                       and instances and removes the install root
#   KEEP=1 scripts/run-default.sh       leaves the arrays and both instances
#                                       running and prints the install root and
#                                       the command that stops them
#   scripts/run-default.sh stop <root>  stops what a KEEP=1 run left running and
#                                       removes its install root (KEEP=1 keeps it)
#
# The run checks itself: after each command arraysim and both instances must
# still run, and each status that does not depend on the machine's speed must
# be the expected one. It ends non-zero naming the first that did not hold
# (stopping what it started, also under KEEP=1, whose install root is then
# kept for its logs).
set -uo pipefail

# The programs this script started, one a line in the install root: process
# id, start time (field 22 of /proc/<pid>/stat) and name. A pid file of an
# older run holds the process id alone. What `stop` ends, and nothing else.
PIDFILE=run-default.pids

# The longest real path of an install root whose socket names still fit a
# socket path (108 bytes): a command's socket
# <root>/TULVM/mailslot/lcmcl<D><I>_<8 hex digits>_<10 digits> adds 43 bytes
# and the name must end in a NUL. arraysim's control sockets
# (<root>/TULVM/arraysim/<serial>) are shorter.
ROOTMAX=64

# The state and start time of process $1 into PSTATE and PSTART (from the
# fields after the last ')': the program name before it may hold spaces and
# parentheses); fails when it is gone. No subshell: the run asks this often.
procstat() {
    local stat f
    { IFS= read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
    # the fields are numbers and one state letter: nothing to glob
    # shellcheck disable=SC2206
    f=(${stat##*)})
    [ "${#f[@]}" -ge 20 ] || return 1
    PSTATE=${f[0]} PSTART=${f[19]}
}

# Whether the program of pid file line "$1 $2" (pid, start time; an empty start
# time for an older pid file) still runs for the install root whose real path
# is $3: a process id may have been handed to another program since, and an
# ended child of this shell stays a zombie until it is waited for. An older
# entry is recognised by its TULVM_ROOT, whose real path must be the root's;
# one whose environment cannot be read (another user's) counts as running.
alive() {
    local env r
    procstat "$1" || return 1
    case $PSTATE in Z | X) return 1 ;; esac
    if [ -n "$2" ]; then
        # (an explicit status: a bare return in the EXIT trap gives the
        # status the trap was entered with)
        [ "$PSTART" = "$2" ]
        return $?
    fi
    env=$(tr '\0' '\n' 2>/dev/null < "/proc/$1/environ") || return 0
    [ -n "$env" ] || [ -r "/proc/$1/environ" ] || return 0
    r=$(sed -n 's/^TULVM_ROOT=//p' <<< "$env" | tail -n 1)
    [ -n "$r" ] && [ "$(realpath -e -- "$r" 2>/dev/null)" = "$3" ]
}

# Reads $1/$PIDFILE into the arrays P_PID, P_START and P_NAME. An older pid
# file lists arraysim, then instances 0 and 1.
readpids() {
    local pid start name n=0
    P_PID=() P_START=() P_NAME=()
    while read -r pid start name; do
        [[ $pid =~ ^[0-9]+$ ]] || continue
        [[ $start =~ ^[0-9]+$ ]] || start=""
        if [ -z "$name" ]; then
            case $n in
                0) name=arraysim ;;
                *) name="tulvmd instance $((n - 1))" ;;
            esac
        fi
        P_PID+=("$pid") P_START+=("$start") P_NAME+=("$name")
        n=$((n + 1))
    done < "$1/$PIDFILE"
}

# Stops the programs listed in the install root $1 (its real path): SIGTERM,
# up to 5 s each to end, then SIGKILL. Says what it stopped, and names on
# standard error what still runs (also one this user may not signal); fails
# then.
stopall() {
    local root=$1 i err left=0 stopped=0 signalled=()
    [ -f "$root/$PIDFILE" ] || return 0
    readpids "$root"
    for i in "${!P_PID[@]}"; do
        signalled[i]=0
        alive "${P_PID[i]}" "${P_START[i]}" "$root" || continue
        if err=$(kill -TERM "${P_PID[i]}" 2>&1); then
            signalled[i]=1
        else
            echo "cannot stop ${P_NAME[i]} (pid ${P_PID[i]}): ${err##*- }" >&2
        fi
    done
    for i in "${!P_PID[@]}"; do
        [ "${signalled[i]}" = 1 ] || continue
        for _ in $(seq 50); do
            alive "${P_PID[i]}" "${P_START[i]}" "$root" || break
            sleep 0.1
        done
        alive "${P_PID[i]}" "${P_START[i]}" "$root" && kill -KILL "${P_PID[i]}" 2>/dev/null
    done
    # a child of this shell leaves no zombie behind
    wait 2>/dev/null
    for i in "${!P_PID[@]}"; do
        if alive "${P_PID[i]}" "${P_START[i]}" "$root"; then
            # SIGKILL is taken at once, but the process may take a moment to go
            for _ in $(seq 50); do
                alive "${P_PID[i]}" "${P_START[i]}" "$root" || break
                [ "${signalled[i]}" = 1 ] || break
                sleep 0.1
            done
        fi
        if alive "${P_PID[i]}" "${P_START[i]}" "$root"; then
            echo "still running: ${P_NAME[i]} (pid ${P_PID[i]})" >&2
            left=1
        elif [ "${signalled[i]}" = 1 ]; then
            echo "stopped ${P_NAME[i]} (pid ${P_PID[i]})"
            stopped=1
        fi
    done
    [ "$left" = 1 ] || [ "$stopped" = 1 ] || echo "nothing the run started was still running"
    [ "$left" = 0 ]
}

if [ "${1:-}" = stop ]; then
    usage="usage: scripts/run-default.sh stop <install root printed by a KEEP=1 run>"
    # the root as the caller spelt it, relative ones from the caller's directory
    if [ -z "${2:-}" ] || ! root=$(realpath -e -- "$2" 2>/dev/null) ||
        [ ! -f "$root/$PIDFILE" ]; then
        echo "$usage" >&2
        exit 2
    fi
    if ! stopall "$root"; then
        echo "install root kept: $root (something it started still runs)" >&2
        exit 1
    fi
    if [ "${KEEP:-0}" = 1 ]; then
        echo "install root kept: $root"
    elif ! rm -rf -- "$root"; then
        echo "could not remove the install root $root" >&2
        exit 1
    fi
    exit 0
fi

cd "$(dirname "$0")/.." || exit 1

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

# The install root: below $TMPDIR when the real path fits, else below /tmp.
# mktemp adds "/twin-default.XXXXXX" (20 characters).
rootbase() {
    local dir real
    for dir in "$@"; do
        real=$(realpath -e -- "$dir" 2>/dev/null) || continue
        [ "$(LC_ALL=C; echo "${#real}")" -le $((ROOTMAX - 20)) ] && echo "$real" && return 0
    done
    return 1
}
tmp=${TMPDIR:-/tmp}
if ! base=$(rootbase "$tmp" /tmp); then
    echo "no temporary directory fits: the install root's real path may have at most" \
        "$ROOTMAX characters (socket paths hold 108 bytes); neither '$tmp' nor /tmp leaves room" >&2
    exit 1
fi
if [ "$base" != "$(realpath -m -- "$tmp")" ]; then
    echo "the real path of TMPDIR ($tmp) is too long for the socket names below an install" \
        "root ($ROOTMAX characters at most): the install root goes below /tmp"
fi
ROOT=$(mktemp -d "$base/twin-default.XXXXXX") || exit 1
ROOT=$(realpath -e -- "$ROOT") || exit 1
: > "$ROOT/$PIDFILE"
DONE=0
CMDPID=""
cleanup() {
    # a command running in the background ignores SIGINT
    [ -z "$CMDPID" ] || kill -KILL "$CMDPID" 2>/dev/null
    if [ "${KEEP:-0}" = 1 ] && [ "$DONE" = 1 ]; then
        echo
        echo "The arrays and both instances keep running; install root: $ROOT"
        echo "stop them (and remove the install root) with:"
        printf '    scripts/run-default.sh stop %q\n' "$ROOT"
        return
    fi
    if ! stopall "$ROOT"; then
        echo "install root kept: $ROOT" >&2
        return
    fi
    if [ "${KEEP:-0}" = 1 ] || [ "$DONE" != 1 ]; then
        echo "install root kept with its logs: $ROOT"
    else
        rm -rf "$ROOT"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Adds "<pid> <start time> <name>" of process $1, named $2, to the pid file.
record() {
    PSTART=0
    procstat "$1"
    echo "$1 $PSTART $2" >> "$ROOT/$PIDFILE"
}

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
record "$simpid" arraysim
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

# The partner endpoint of each instance (TULVM_MON) and the port its IP
# command device client binds (TULVM_IPSCPORT), picked once arraysim holds its
# own ports, so that none of them can be one of arraysim's.
read -r port0 port1 ipsc0 ipsc1 <<< "$(freeports 4)"
if [ -z "${ipsc1:-}" ]; then
    echo "no free UDP ports found" >&2
    exit 1
fi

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
    record "$pid" "tulvmd instance $1"
    # "tulvmd: ready" comes once both UDP endpoints are bound
    for _ in $(seq 300); do
        grep -qs "tulvmd: ready" "$ROOT"/TULVM/log/inst"$1"/*/tulvm_log.txt && return 0
        alive "$pid" "$(tail -n 1 "$ROOT/$PIDFILE" | cut -d' ' -f2)" "$ROOT" || break
        sleep 0.1
    done
    echo "tulvmd instance $1 (pid $pid) did not start; its output, and its log's last lines:" >&2
    cat "$ROOT/tulvmd$1.out" >&2
    tail -n 20 "$ROOT"/TULVM/log/inst"$1"/*/tulvm_log.txt >&2 2>/dev/null
    exit 1
}

# Names on standard error the first program of this run that no longer runs;
# fails then.
check() {
    local i
    readpids "$ROOT"
    for i in "${!P_PID[@]}"; do
        alive "${P_PID[i]}" "${P_START[i]}" "$ROOT" && continue
        echo "${P_NAME[i]} (pid ${P_PID[i]}) has ended: the run stops here" >&2
        return 1
    done
}

start 0 "$ipsc0"
check || exit 1
start 1 "$ipsc1"
check || exit 1
echo "instances 0 and 1 running (install root $ROOT)"
# Each instance binds two UDP endpoints, each logged "TULVM remote endpoint
# bound": first, at its first array read, the IP command device client's (the
# any-address, TULVM_IPSCPORT), then the partner endpoint (TULVM_MON).
for inst in 0 1; do
    port=port$inst ipsc=ipsc$inst
    echo "instance $inst: partner endpoint (TULVM_MON) port ${!port}," \
        "IP command device client (TULVM_IPSCPORT) port ${!ipsc}; its log says:"
    grep -h "remote endpoint bound" "$ROOT"/TULVM/log/inst$inst/*/tulvm_log.txt
done

# The first command whose status was not the expected one.
FIRSTDIFF=""
NDIFF=0
# expected status ("-" for one that depends on the machine's speed), instance,
# then the command and its arguments; the command's output and exit status
# follow. While it runs, arraysim and both instances must keep running: the
# run stops at the first that ended (a command would only try to reach it).
# Fails when the status is not the expected one.
run() {
    local want=$1 inst=$2 prog=$3 cmd rc
    shift 3
    echo
    echo "\$ TULVMINST=$inst $prog $*"
    TULVM_ROOT=$ROOT TULVMINST=$inst "$BIN/$prog" "$@" </dev/null &
    cmd=$!
    CMDPID=$cmd
    while kill -0 "$cmd" 2>/dev/null; do
        if ! check; then
            # a command still trying to reach the ended program need not
            # end at SIGTERM
            kill -KILL "$cmd" 2>/dev/null
            wait "$cmd" 2>/dev/null
            exit 1
        fi
        sleep 0.1
    done
    wait "$cmd"
    rc=$?
    CMDPID=""
    echo "exit status $rc"
    check || exit 1
    if [ "$want" != - ] && [ "$rc" != "$want" ]; then
        echo "(unexpected: exit status $rc, expected $want)"
        [ -n "$FIRSTDIFF" ] ||
            FIRSTDIFF="TULVMINST=$inst $prog $* ended $rc, expected $want"
        NDIFF=$((NDIFF + 1))
        return 1
    fi
    return 0
}
# the same, for a command that this configuration refuses: $1 says why, and
# is printed when the status is the expected one
refused() {
    local why=$1
    shift
    run "$@" && echo "(expected: $why)"
}
for inst in 0 1; do
    run 0 $inst twinhold -g G1 -s pair -t 10
    run 3 $inst twinhold -g G1 -nowait
    if [ $inst = 0 ]; then
        run 3 $inst twinprobe -g G1 -c
    else
        run 2 $inst twinprobe -g G1 -c
    fi
    run 0 $inst twinwatch -g G1 -nowait
    if [ $inst = 0 ]; then
        refused "225 EX_VOLCUR: the currency check judges S-VOLs; instance 0 holds the P-VOLs, each listed as a P-VOL" \
            225 $inst twinfresh -g G1
    else
        run 0 $inst twinfresh -g G1
    fi
    refused "222 EX_INVVOL: G1's pairs are synchronous, in no consistency group, so they have no Q-Marker" \
        222 $inst twindrain -g G1 -t 5
    run 0 $inst twindrain -g G2 -nowait
    # -t counts 100 ms: whether half a second sees the marker applied
    # depends on the machine
    run - $inst twindrain -g G2 -t 5
done

# A takeover of G1: nothing to do on the P-VOL host (instance 0); from the
# S-VOL host (instance 1) the pair is swapped, and swapped back from 0.
echo
echo "takeover of G1"
run 0 0 twinseize -g G1
run 1 1 twinseize -g G1
run 0 1 twinhold -g G1 -s pair -t 30
run 2 1 twinprobe -g G1
run 3 0 twinprobe -g G1
run 1 0 twinseize -g G1
run 0 0 twinhold -g G1 -s pair -t 30
run 2 0 twinprobe -g G1

if [ -n "$FIRSTDIFF" ]; then
    echo
    echo "unexpected status: $FIRSTDIFF (the first of $NDIFF)" >&2
    exit 1
fi
DONE=1
