#!/bin/sh
# The .deb as a user gets it: built by CPack from this build tree, then either checked by
# lintian (lint) or installed, run and removed again (install, root only).
#
#   deb_package.sh lint|install BUILD_DIR VERSION
set -eu
mode=$1
build=$2
version=$3
skip=77

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Another build tree on this machine may be running the same test: one at a time.
exec 9>/tmp/quillmar-deb-test.lock
flock -w 900 9

if [ "$mode" = install ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: the package cannot be installed here"
        exit $skip
    fi
    # Never touch an installation that is not ours.
    if dpkg-query -W -f='${Status}' quillmar 2>/dev/null | grep -q installed; then
        echo "quillmar is installed on this machine already; leaving it alone"
        exit $skip
    fi
fi

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/quillmar_*.deb)
echo "built $deb"

# Completion in bash needs bash-completion, which a default Debian install lacks.
recommends=$(dpkg-deb -f "$deb" Recommends)
case ", $recommends," in
*", bash-completion,"*) ;;
*) echo "Recommends lacks bash-completion: $recommends"; exit 1 ;;
esac

# Nothing in the package carries debug information.
dpkg-deb -x "$deb" "$work/root"
library=$(find "$work/root/usr/lib" -name libquillmar-http.so)
[ -n "$library" ] || { echo "no libquillmar-http.so in the package"; exit 1; }
for binary in "$work/root/usr/bin/quillmar" "$work/root/usr/bin/quillmarctl" \
    "$work/root/usr/libexec/quillmar/quillmarctl-clipboard" "$library"; do
    if readelf -S "$binary" | grep -q -e '\.debug_' -e '\.symtab'; then
        echo "$binary is not stripped"
        exit 1
    fi
done

if [ "$mode" = lint ]; then
    if ! command -v lintian >/dev/null 2>&1; then
        echo "no lintian here"
        exit $skip
    fi
    lintian --fail-on error --tag-display-limit 0 "$deb"
    exit 0
fi

# dpkg's lock may be held a while by whoever else installs something.
dpkg_retry() {
    tries=0
    until dpkg "$@" >"$work/dpkg.log" 2>&1; do
        if grep -q -i 'lock' "$work/dpkg.log" && [ $tries -lt 60 ]; then
            tries=$((tries + 1))
            sleep 2
            continue
        fi
        cat "$work/dpkg.log"
        return 1
    done
}
removed=0
cleanup() {
    [ $removed -eq 1 ] || dpkg_retry --purge quillmar || true
    rm -rf "$work"
}
trap cleanup EXIT

# A plain install: dpkg refuses to overwrite another package's files, and removes nothing.
dpkg_retry -i "$deb"
out=$(/usr/bin/quillmarctl --version)
[ "$out" = "quillmarctl $version" ] || { echo "quillmarctl --version: $out"; exit 1; }
# quillmarctl finds its clipboard helper in libexec: the keeper, on a platform without a
# clipboard, ends at once and quietly; a missing helper would say so.
runtime=$(mktemp -d)
status=0
err=$(XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=offscreen \
    /usr/bin/quillmarctl --hold-clipboard http://localhost:1 2>&1 >/dev/null) || status=$?
rmdir "$runtime"
[ $status -eq 1 ] && [ -z "$err" ] || { echo "the clipboard helper ($status): $err"; exit 1; }
# A probing command loads the HTTP library from the package's own folder: in a network of its
# own, with nothing to probe, it lists nothing and succeeds.
out=$(unshare -n /usr/bin/quillmarctl list --json 2>&1) ||
    { echo "quillmarctl list without its HTTP library: $out"; exit 1; }
out=$(/usr/bin/quillmar --version)
[ "$out" = "quillmar $version" ] || { echo "quillmar --version: $out"; exit 1; }
for file in /usr/share/man/man1/quillmar.1.gz /usr/share/man/man1/quillmarctl.1.gz \
    /usr/share/bash-completion/completions/quillmarctl \
    /usr/share/zsh/vendor-completions/_quillmarctl \
    /usr/share/fish/vendor_completions.d/quillmarctl.fish \
    /usr/share/doc/quillmar/copyright; do
    [ -f "$file" ] || { echo "missing after install: $file"; exit 1; }
done

dpkg_retry --purge quillmar
removed=1
if dpkg-query -W -f='${Status}' quillmar 2>/dev/null | grep -q installed; then
    echo "still installed after purge"
    exit 1
fi
for file in /usr/bin/quillmar /usr/bin/quillmarctl /usr/libexec/quillmar "/${library#"$work/root/"}" \
    /usr/share/man/man1/quillmarctl.1.gz; do
    [ ! -e "$file" ] || { echo "left behind: $file"; exit 1; }
done
echo "installed, ran and removed"
