#!/bin/bash
# The file-system calls and the CPU of one `quillmarctl list --no-probe` over 1,000 listening
# sockets held by 11 real processes, each in a project folder of its own, in a network
# namespace of its own so that nothing else is listed. Run on demand, as root:
#   bench/scan_syscalls.sh [BUILD_DIR]
# Prints strace's call counts for access, openat, getdents64, newfstatat and statx (children
# included), then the median user+system CPU of 11 runs without strace, then the same calls of
# `quillmarctl watch --no-probe` over two of its 5-second refreshes, once what it keeps from
# one scan to the next has settled.
set -eu

build=$(cd "${1:-build}" && pwd)
if [ -z "${QUILLMAR_BENCH_NETNS:-}" ]; then
    exec env QUILLMAR_BENCH_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$1"' "$0" "$build"
fi
command -v strace >/dev/null || { echo "scan_syscalls: strace is not installed" >&2; exit 1; }
cli="$build/src/cli/quillmarctl"
fixture="$build/tests/listen_fixture"

work=$(mktemp -d /tmp/quillmar-scan-syscalls-XXXXXX)
export HOME="$work/home"
mkdir -p "$HOME" "$work/bin"
pids=""
cleanup() {
    exec 3>&- 2>/dev/null || true
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The fixtures idle until this pipe closes (at exit): one writer, held here.
mkfifo "$work/hold"
exec 3<>"$work/hold"

project() { # NAME COMMAND FILE CONTENT
    mkdir -p "$HOME/$1"
    printf '%s' "$4" >"$HOME/$1/$3"
    [ -e "$work/bin/$2" ] || ln -s "$fixture" "$work/bin/$2"
}
project shop node package.json '{"name": "shop-front", "dependencies": {"next": "14"}}'
project admin node package.json '{"name": "@acme/admin", "devDependencies": {"vite": "5"}}'
project docs node package.json '{"name": "docs", "dependencies": {"astro": "4"}}'
project api node package.json '{"name": "api", "dependencies": {"express": "4"}}'
project edge bun package.json '{"name": "edge", "dependencies": {"hono": "4"}}'
project broken deno package.json 'not json'
project site python3 manage.py ''
project worker python3 requirements.txt 'flask'
project engine cargo Cargo.toml '[package]'
project gateway go go.mod 'module x'
project billing java pom.xml '<project/>'

i=0
for entry in shop:node admin:node docs:node api:node edge:bun broken:deno site:python3 \
    worker:python3 engine:cargo gateway:go billing:java; do
    name=${entry%%:*}
    program=${entry#*:}
    # 1,000 sockets over 11 processes: 91 each, 90 for the last one.
    count=91
    [ "$i" -eq 10 ] && count=90
    set --
    n=0
    while [ "$n" -lt "$count" ]; do
        set -- "$@" 127.0.0.1:0
        n=$((n + 1))
    done
    (cd "$HOME/$name" && exec "$work/bin/$program" "$@" <"$work/hold" >"$work/$name.ports") &
    pids="$pids $!"
    i=$((i + 1))
done
for name in shop admin docs api edge broken site worker engine gateway billing; do
    tries=0
    until [ -s "$work/$name.ports" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "scan_syscalls: $name did not listen" >&2; exit 1; }
        sleep 0.05
    done
done

cd "$work"
listed=$("$cli" list --no-probe --json | grep -c '"port"' || true)
echo "services listed: $listed"
[ -n "${QUILLMAR_BENCH_TRACE:-}" ] && strace -f -e trace=access,openat,getdents64,newfstatat,statx -o "$QUILLMAR_BENCH_TRACE" "$cli" list --no-probe >/dev/null
strace -f -c -e trace=access,openat,getdents64,newfstatat,statx -o "$work/strace" \
    "$cli" list --no-probe >/dev/null
cat "$work/strace"

runs=""
n=0
while [ "$n" -lt 11 ]; do
    # user+system seconds of the child, from the shell's own accounting.
    t=$( { TIMEFORMAT='%3U %3S'; time "$cli" list --no-probe >/dev/null; } 2>&1 | awk '{printf "%.0f", ($1+$2)*1000}')
    runs="$runs $t"
    n=$((n + 1))
done
echo "CPU of list --no-probe (user+sys, ms, 11 runs):$runs"
echo "median: $(echo $runs | tr ' ' '\n' | sort -n | sed -n 6p) ms"

"$cli" watch --no-probe >/dev/null &
watcher=$!
pids="$pids $watcher"
sleep 7 # the first refreshes: the folders' times settle, and what is kept is in place
timeout -s INT 10 strace -f -c -e trace=access,openat,getdents64,newfstatat,statx \
    -o "$work/strace-watch" -p "$watcher" >/dev/null 2>&1 || true
echo "watch --no-probe, two refreshes:"
cat "$work/strace-watch"
