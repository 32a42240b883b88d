#!/usr/bin/env bash
# scripts/run-default.sh with KEEP=1 leaves the arrays and both instances
# running in an install root below $TMPDIR and prints the command that stops
# them; the README's suspension examples then work as written against them,
# and the printed stop command leaves no process behind.
#
#   run_default_keep_test.sh <source dir> <bin dir>
set -uo pipefail
SRC=$1
BIN=$2
README=$SRC/README.md

work=$(mktemp -d "${TMPDIR:-/tmp}/tulv-rundefault.XXXXXX") || exit 1
root=""

# The processes started for install root $1, found by their environment (so
# also those a faulty script no longer lists).
procsof() {
    local f p
    for f in /proc/[0-9]*/environ; do
        p=${f#/proc/}
        p=${p%/environ}
        tr '\0' '\n' 2>/dev/null < "$f" | grep -qxF "TULVM_ROOT=$1" && echo "$p"
    done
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

out=$(cd "$SRC" && TMPDIR=$work KEEP=1 BIN=$BIN scripts/run-default.sh 2>&1)
rc=$?
echo "$out"
[ "$rc" = 0 ] || fail "scripts/run-default.sh ended $rc"

# The one command that stops what the run left, with the install root as its
# last word; the root lies below the TMPDIR the script was given.
stopcmd=$(sed -n 's/^ *\(scripts\/run-default\.sh stop .*\)$/\1/p' <<< "$out" | tail -n 1)
[ -n "$stopcmd" ] || fail "no stop command printed"
root=${stopcmd##* }
grep -qF "install root: $root" <<< "$out" || fail "the install root is not printed"
case $root in
    "$work"/*) ;;
    *) fail "install root $root is not below TMPDIR $work" ;;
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
(cd "$SRC" && $stopcmd) || fail "the stop command ended $?"
left=$(procsof "$root")
[ -z "$left" ] || fail "processes left after the stop: $left"
[ ! -e "$root" ] || fail "the stop left the install root $root"
root=""
echo "passed"
