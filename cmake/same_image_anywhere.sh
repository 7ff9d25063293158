#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# same_image_anywhere.sh SOURCE_DIR [PRESET]
#
# Copies the source tree twice, to folders whose paths differ in length, builds and installs the
# image (PRESET, mips-release by default) from each copy, and compares the installed files: they
# must be byte for byte the same and hold neither copy's path. Status 0 when they do, 1 when they
# do not (naming the files), 2 when the check itself could not run.
set -u
src=$1
preset=${2:-mips-release}
jobs=${SAME_IMAGE_JOBS:-4}

work=$(mktemp -d "${TMPDIR:-/tmp}/same-image.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
trap 'exit 2' HUP INT PIPE TERM
a=$work/a
b=$work/a-checkout-at-a-much-longer-path/b

# The image's own targets; the tests and the stand-ins are not in it.
targets="lanprobe calflash nvram radiokeep radiowatch clirun groupshim"

for copy in "$a" "$b"; do
    mkdir -p "$copy" || exit 2
    # The working tree as it is, edits included; no build folder, no repository.
    (cd "$src" && tar -cf - --exclude=./build --exclude=./.git .) | (cd "$copy" && tar -xf -) || exit 2
    # shellcheck disable=SC2086 # the targets, one a word
    (
        cd "$copy" &&
            cmake --preset "$preset" >"$work/log" 2>&1 &&
            cmake --build --preset "$preset" -j "$jobs" --target $targets >>"$work/log" 2>&1 &&
            DESTDIR="$copy/image" cmake --install "build/$preset" >>"$work/log" 2>&1
    ) || { cat "$work/log"; echo "same_image_anywhere: the image from $copy did not build" >&2; exit 2; }
done

status=0
files=$(cd "$a/image" && find . -type f | sort)
[ -n "$files" ] || { echo "same_image_anywhere: nothing installed" >&2; exit 2; }
[ "$files" = "$(cd "$b/image" && find . -type f | sort)" ] || {
    echo "same_image_anywhere: the two installs hold different files" >&2
    status=1
}
for f in $files; do
    if ! cmp -s "$a/image/$f" "$b/image/$f"; then
        echo "differs: $f ($(wc -c <"$a/image/$f") and $(wc -c <"$b/image/$f") bytes)"
        status=1
    fi
    if grep -q -F "${work##*/}" "$a/image/$f" "$b/image/$f"; then
        echo "holds the checkout's path: $f"
        status=1
    fi
done
[ $status -ne 0 ] || echo "same_image_anywhere: $(echo "$files" | wc -l) installed files, the same from $a and $b"
exit $status
