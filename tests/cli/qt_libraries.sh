#!/bin/sh
# The Qt libraries a program names in its dynamic section (readelf -d, NEEDED) are exactly
# the ones given: quillmarctl's commands start fast because it loads QtCore and nothing of
# the desktop, which only its clipboard helper and the app bring in.
#
#   qt_libraries.sh PROGRAM NAME...    e.g. qt_libraries.sh build/src/cli/quillmarctl Core
set -eu
program=$1
shift
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(libQt6[A-Za-z]*\)\.so.*\]/\1/p' | sort)
wanted=$(for name in "$@"; do echo "libQt6$name"; done | sort)
if [ "$needed" != "$wanted" ]; then
    echo "$program names these Qt libraries:" $needed
    echo "expected:" $wanted
    exit 1
fi
echo "$program:" $needed
