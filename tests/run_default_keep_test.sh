#!/usr/bin/env bash
# scripts/run-default.sh with KEEP=1 leaves the arrays and both instances
# running in an install root and prints the command that stops them; the
# README's suspension examples then work as written against them, and the
# printed stop command, run as printed, leaves no process behind. The script
# is given a TMPDIR of 100 characters, too deep for the socket names below a
# root: it says so and makes the root below /tmp.
#
#   run_default_keep_test.sh <source dir> <bin dir>
set -uo pipefail
SRC=$1
BIN=$2
README=$SRC/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/tulv-rundefault.XXXXXX") || exit 1
root=""
# 100 characters (more when the test's own TMPDIR is deeper already)
deep=$work/deep
while [ "${#deep}" -lt 100 ]; do deep=${deep}x; done
mkdir -p "$deep" || exit 1

# The processes started for install root $1 (the script's TULVM_ROOT is the
# root's real path), found by their environment (so also those a faulty
# script no longer lists).
procsof() {
    grep -lzxF "TULVM_ROOT=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}

finish() {
    local p
    if [ -n "$root" ]; then
        for p in $(procsof "$root"); do kill -KILL "$p" 2>/dev/null; done
    fi
    rm -rf "$work"
}
trap finish EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "TMPDIR=$deep"
out=$(cd "$SRC" && TMPDIR=$deep KEEP=1 BIN=$BIN scripts/run-default.sh 2>&1)
rc=$?
echo "$out"
root=$(sed -n 's/^The arrays and both instances keep running; install root: //p' <<< "$out")
[ "$rc" = 0 ] || fail "scripts/run-default.sh ended $rc"

# The one command that stops what the run left, quoted for the shell; the
# root lies below /tmp, as the script says.
stopcmd=$(sed -n 's/^ *\(scripts\/run-default\.sh stop .*\)$/\1/p' <<< "$out" | tail -n 1)
[ -n "$stopcmd" ] || fail "no stop command printed"
[ -n "$root" ] || fail "the install root is not printed"
grep -qF "the install root goes below /tmp" <<< "$out" ||
    fail "the script does not say that the install root goes below /tmp"
case $root in
    "$(realpath /tmp)"/twin-default.*) ;;
    *) fail "install root $root is not below /tmp" ;;
esac
[ -d "$root" ] || fail "install root $root is gone"

running=$(procsof "$root" | wc -l)
[ "$running" = 3 ] || fail "$running processes run for the install root, not arraysim and two tulvmd"

# The README's examples, as written, with the install root and bin directory
# of this run.
mapfile -t examples < <(grep -E '^    TULVM_ROOT=<root> build/bin/arraysim -ctl [0-9]+ pair ' "$README")
[ "${#examples[@]}" -ge 1 ] || fail "the README shows no suspension example"
mapfile -t checks < <(grep -E '^    TULVM_ROOT=<root> TULVMINST=[01] build/bin/twinhold -g G1 -nowait$' "$README")
[ "${#checks[@]}" = 1 ] || fail "the README shows no twinhold -nowait example after the suspension"
asrun() {
    local line=${1#    }
    line=${line//<root>/$root}
    echo "${line//build\/bin\//$BIN/}"
}
for e in "${examples[@]}"; do
    cmd=$(asrun "$e")
    echo "\$ $cmd"
    (cd "$SRC" && eval "$cmd") || fail "example ended $?: $cmd"
done

# The suspension shows in the group's status as the README tells (d1 PSUE,
# d2 still PAIR). The monitor may take a poll to see it: ask until it does.
cmd=$(asrun "${checks[0]}")
echo "\$ $cmd"
for _ in $(seq 600); do
    got=$(cd "$SRC" && eval "$cmd" 2>&1)
    rc=$?
    grep -q PSUE <<< "$got" && break
    sleep 0.1
done
echo "$got"
echo "exit status $rc"
grep -qF "twinhold :Inconsistent status.(status = PAIR,PSUE)" <<< "$got" ||
    fail "the suspension does not show"
[ "$rc" = 229 ] || fail "twinhold -nowait ended $rc, not 229 (EX_INCSTG)"

echo "\$ $stopcmd"
(cd "$SRC" && bash -c "$stopcmd") || fail "the stop command ended $?"
left=$(procsof "$root")
[ -z "$left" ] || fail "processes left after the stop: $left"
[ ! -e "$root" ] || fail "the stop left the install root $root"
root=""
echo "passed"
