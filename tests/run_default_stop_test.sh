#!/usr/bin/env bash
# scripts/run-default.sh stops what it started, and nothing less:
#  - `stop` takes the install root in any spelling (a table: trailing /, //,
#    <dir>/../<name>, through a link, relative from another directory; and a
#    pid file of the older form) and stops arraysim and both instances, then
#    removes the root;
#  - `stop` run by a user who may not signal them (uid 65534) names the three
#    as still running, ends non-zero and keeps the pid file and the root;
#  - the stop command printed for a root with a space works pasted as printed;
#  - a run (KEEP=1 and plain) whose instance 1 is killed once it is started
#    ends non-zero soon after, naming it, without claiming that it runs, and
#    leaves nothing running.
# The runs go in parallel: each waits mostly for its commands.
#
#   run_default_stop_test.sh <source dir> <bin dir>
set -uo pipefail
SRC=$1
BIN=$2

# The runs' roots must lie below the TMPDIRs given to them (the runs are told
# apart by it): below $TMPDIR when its real path leaves room for the socket
# names (the script would take /tmp otherwise), else below /tmp.
base=$(realpath -e "${TMPDIR:-/tmp}") || exit 1
[ "$(LC_ALL=C; echo "${#base}")" -le 12 ] || base=/tmp
work=$(mktemp -d "$base/tulv-rdstop.XXXXXX") || exit 1
work=$(realpath -e "$work") || exit 1
bgpids=()

# The processes started for the install root $1 (a real path, as both the
# script and this test spell it), found by their environment (so also those a
# faulty script no longer lists or recognises).
procsof() {
    grep -lzxF "TULVM_ROOT=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

finish() {
    local p
    for p in "${bgpids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    # every program of every root below the work directory, also of a root
    # that a faulty stop removed
    grep -lzE "^TULVM_ROOT=${work//./\\.}/" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 |
        while read -r p; do kill -KILL "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap finish EXIT

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# A KEEP=1 run under TMPDIR $1 in the background, its output into $1.out.
keeprun() {
    mkdir -p "$1"
    (cd "$SRC" && TMPDIR=$1 KEEP=1 BIN=$BIN scripts/run-default.sh > "$1.out" 2>&1
        echo $? > "$1.rc") &
    bgpids+=($!)
}

# The stop command a finished KEEP=1 run under $1 printed (empty when none).
stopcmdof() {
    sed -n 's/^ *\(scripts\/run-default\.sh stop .*\)$/\1/p' "$1.out" | tail -n 1
}

# The install root (real path) a KEEP=1 run under $1 made, once it ended 0;
# fails, saying why, otherwise.
rootof() {
    local rc r
    rc=$(cat "$1.rc" 2>/dev/null)
    if [ "$rc" != 0 ]; then
        cat "$1.out"
        fail "the KEEP=1 run under $1 ended ${rc:-without a status}"
        return 1
    fi
    r=$(sed -n 's/^The arrays and both instances keep running; install root: //p' "$1.out")
    if [ -z "$r" ] || [ "$(procsof "$r" | wc -l)" != 3 ]; then
        cat "$1.out"
        fail "the KEEP=1 run under $1 left no root with three programs running"
        return 1
    fi
    echo "$r"
}

# Whether stop output $2 (status $3) of root $1 stopped all three and removed
# the root; $4 names the case.
stoppedall() {
    local root=$1 out=$2 rc=$3 what=$4 name left
    [ "$rc" = 0 ] || fail "$what: stop ended $rc: $out"
    for name in arraysim "tulvmd instance 0" "tulvmd instance 1"; do
        grep -qE "^stopped $name \(pid [0-9]+\)$" <<< "$out" ||
            fail "$what: stop does not say it stopped $name: $out"
    done
    left=$(procsof "$root")
    [ -z "$left" ] || fail "$what: processes left after the stop: $left"
    [ ! -e "$root" ] || fail "$what: the stop left the install root $root"
}

# ---- the runs, all at once ----------------------------------------------------
# (and a pid file of the older form, process ids alone: recognised by the
# real path of each one's TULVM_ROOT)
spellings=(slash doubleslash dotdot link relative olderpidfile)
for s in "${spellings[@]}"; do keeprun "$work/$s"; done
keeprun "$work/with space"

# A run whose instance 1 is killed once both instances run (their sockets
# are there), by the pid file's third line: under TMPDIR $1, KEEP=$2.
killrun() {
    local dir=$1 keep=$2 pidf="" pid="" run t0
    mkdir -p "$dir"
    cd "$SRC" || return
    TMPDIR=$dir KEEP=$keep BIN=$BIN scripts/run-default.sh > "$dir.out" 2>&1 &
    run=$!
    for _ in $(seq 1200); do
        pidf=$(find "$dir" -mindepth 2 -maxdepth 2 -name run-default.pids 2>/dev/null | head -n 1)
        [ -n "$pidf" ] && [ -S "${pidf%/*}/TULVM/instslot/lcmep01" ] &&
            pid=$(sed -n '3s/^\([0-9]*\).*/\1/p' "$pidf")
        [ -n "$pid" ] && break
        kill -0 "$run" 2>/dev/null || break
        sleep 0.05
    done
    if [ -z "$pid" ]; then
        echo "no instance 1 in the pid file" > "$dir.why"
        wait "$run"
        return
    fi
    kill -KILL "$pid"
    t0=$SECONDS
    # the run checks its programs while each command runs: seconds, not the
    # minutes of commands that keep trying to reach the killed instance
    for _ in $(seq 600); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$run" 2>/dev/null; then
        echo "still running 60 s after instance 1 (pid $pid) was killed" > "$dir.why"
        kill -TERM "$run"
    fi
    wait "$run"
    echo $? > "$dir.rc"
    echo "$pid $((SECONDS - t0))" > "$dir.killed"
}
killrun "$work/killkeep" 1 &
bgpids+=($!)
killrun "$work/killplain" 0 &
bgpids+=($!)
wait
bgpids=()

# ---- stop, one spelling each ----------------------------------------------------
mkdir -p "$work/elsewhere"
for s in "${spellings[@]}"; do
    root=$(rootof "$work/$s") || continue
    dir=$(dirname "$root")
    name=$(basename "$root")
    cwd=$SRC
    case $s in
        slash) arg="$root/" ;;
        doubleslash) arg="$root//" ;;
        dotdot) arg="$dir/../$(basename "$dir")/$name" ;;
        link)
            ln -s "$root" "$work/link-to-root"
            arg="$work/link-to-root"
            ;;
        relative)
            cwd=$work/elsewhere
            arg="../$s/$name"
            ;;
        olderpidfile)
            sed -i 's/ .*//' "$root/run-default.pids"
            ln -s "$root" "$work/link-to-older"
            arg="$work/link-to-older/"
            ;;
    esac
    echo "\$ (cd $cwd && scripts/run-default.sh stop $arg)"
    out=$(cd "$cwd" && "$SRC/scripts/run-default.sh" stop "$arg" 2>&1)
    rc=$?
    echo "$out"
    stoppedall "$root" "$out" "$rc" "stop $s ($arg)"
done

# ---- another user's stop, then the printed one, for a root with a space -------------
if root=$(rootof "$work/with space"); then
    stopcmd=$(stopcmdof "$work/with space")
    [ -n "$stopcmd" ] || fail "no stop command printed"
    case $root in *" "*) ;; *) fail "the install root $root holds no space" ;; esac
    if [ "$(id -u)" = 0 ]; then
        # uid 65534 may read the pid file, but not signal root's programs;
        # it may not reach the checkout either: it runs a copy of the script
        chmod o+rx "$work" "$work/with space" "$root"
        chmod o+r "$root/run-default.pids"
        mkdir -p "$work/checkout/scripts"
        cp "$SRC/scripts/run-default.sh" "$work/checkout/scripts/"
        chmod -R o+rX "$work/checkout"
        echo "\$ (as uid 65534) $stopcmd"
        out=$(cd "$work/checkout" && setpriv --reuid 65534 --regid 65534 --clear-groups \
            bash -c "$stopcmd" 2>&1)
        rc=$?
        echo "$out"
        [ "$rc" != 0 ] || fail "another user's stop ended 0"
        for name in arraysim "tulvmd instance 0" "tulvmd instance 1"; do
            grep -qE "still running: $name \(pid [0-9]+\)" <<< "$out" ||
                fail "another user's stop does not name $name as still running"
        done
        [ "$(procsof "$root" | wc -l)" = 3 ] || fail "another user's stop ended a program"
        [ -f "$root/run-default.pids" ] || fail "another user's stop removed the pid file"
    else
        echo "not root: the stop by another user is not tried"
    fi
    echo "\$ $stopcmd"
    out=$(cd "$SRC" && bash -c "$stopcmd" 2>&1)
    rc=$?
    echo "$out"
    stoppedall "$root" "$out" "$rc" "the printed stop command"
fi

# ---- instance 1 killed during the run --------------------------------------------
for k in killkeep killplain; do
    d=$work/$k
    echo "--- KEEP=$([ $k = killkeep ] && echo 1 || echo 0) run, instance 1 killed:"
    cat "$d.out" 2>/dev/null
    if [ -e "$d.why" ]; then
        fail "$k: $(cat "$d.why")"
        continue
    fi
    read -r pid secs < "$d.killed"
    echo "(ended $secs s after the kill, status $(cat "$d.rc"))"
    [ "$(cat "$d.rc")" != 0 ] || fail "$k: the run ended 0 with instance 1 killed"
    grep -qF "tulvmd instance 1 (pid $pid)" "$d.out" || fail "$k: the run does not name instance 1"
    ! grep -qF "keep running" "$d.out" || fail "$k: the run claims the instances keep running"
    for r in "$d"/twin-default.*; do
        [ -d "$r" ] || continue
        left=$(procsof "$(realpath -e "$r")")
        [ -z "$left" ] || fail "$k: processes left after the run: $left"
    done
done

[ "$failed" = 0 ] || exit 1
echo "passed"
