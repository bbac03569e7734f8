#!/bin/sh
# What one quillmarctl run costs from exec to exit, where most of a short run goes to loading
# libraries: how many it loads, and the CPU and wall time of `--version` and of
# `list --no-probe` beside a few stand-in dev servers, each over RUNS runs of perf stat.
# As root it runs in network and process namespaces of its own, so that only its servers
# listen and the scan walks only its own processes:
#
#   bench/cli_start.sh [QUILLMARCTL] [RUNS] [SERVERS]
#
# Defaults: build/src/cli/quillmarctl, 50 runs, 5 servers. Needs perf (linux-perf) and the
# build's listen_fixture (build/tests/listen_fixture, or LISTEN_FIXTURE=).
set -eu

here=$(cd "$(dirname "$0")/.." && pwd)
ctl=$(realpath "${1:-$here/build/src/cli/quillmarctl}")
runs=${2:-50}
servers=${3:-5}
fixture=$(realpath "${LISTEN_FIXTURE:-$here/build/tests/listen_fixture}")

if [ -z "${QUILLMAR_BENCH_NETNS:-}" ] && [ "$(id -u)" -eq 0 ]; then
    export QUILLMAR_BENCH_NETNS=1 LISTEN_FIXTURE="$fixture"
    exec unshare -n -p -f --mount-proc sh -c 'ip link set lo up && exec "$0" "$@"' "$0" "$ctl" \
        "$runs" "$servers"
fi
command -v perf >/dev/null || { echo "perf is not installed (apt-get install linux-perf)"; exit 1; }
[ -x "$ctl" ] || { echo "no quillmarctl at $ctl"; exit 1; }
[ -x "$fixture" ] || { echo "no listen_fixture at $fixture"; exit 1; }

work=$(mktemp -d)
cleanup() {
    exec 3>&- || true
    for pid in $(cat "$work/pids" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The servers: `node` in a project folder each, idling until our end of their input closes.
mkdir -p "$work/bin" "$work/home/.config"
ln -s "$fixture" "$work/bin/node"
mkfifo "$work/input"
exec 3<>"$work/input"
i=0
while [ $i -lt "$servers" ]; do
    i=$((i + 1))
    mkdir "$work/app$i"
    printf '{"name": "app%s", "scripts": {"dev": "vite"}}\n' $i >"$work/app$i/package.json"
    (cd "$work/app$i" && exec "$work/bin/node" 127.0.0.1:0 <"$work/input" >"$work/app$i/port") &
    echo $! >>"$work/pids"
done
i=0
while [ $i -lt "$servers" ]; do
    i=$((i + 1))
    tries=0
    until [ -s "$work/app$i/port" ]; do
        tries=$((tries + 1))
        [ $tries -lt 100 ] || { echo "server $i did not start"; exit 1; }
        sleep 0.05
    done
done

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
listed=$("$ctl" list --no-probe --json | grep -c '"port"' || true)
echo "quillmarctl: $ctl"
echo "libraries loaded (ldd | wc -l): $(ldd "$ctl" | wc -l)"
echo "servers started: $servers, listed: $listed"

measure() {
    perf stat -r "$runs" -e task-clock -- "$ctl" "$@" >/dev/null 2>"$work/perf"
    cpu=$(awk '/task-clock/ { print $1 " ms (+- " $(NF-1) ")" }' "$work/perf")
    wall=$(awk '/seconds time elapsed/ { printf "%.2f ms (+- %s)", $1 * 1000, $(NF-1) }' "$work/perf")
    printf '%-16s CPU %-22s wall %s\n' "$*" "$cpu" "$wall"
}
measure --version
measure list --no-probe
