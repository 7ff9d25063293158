#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2027 Gateway userspace project contributors
# drop_section_headers.sh READELF FILE...
#
# Cuts each ELF file down to what its program headers map and clears the header fields that point
# at the section headers, as embedded image builds do (sstrip). The loader reads program headers
# only, so the program runs as before; the section headers and the section name table behind the
# last segment are gone. Tools that need sections (objdump -d, gdb) want the build tree's copy.
set -eu
readelf=$1
shift
for file in "$@"; do
    class=$("$readelf" -hW "$file" | sed -n 's/^ *Class: *//p')
    case $class in
    ELF32) shoff=32 shofflen=4 shtail=46 ;;
    ELF64) shoff=40 shofflen=8 shtail=58 ;;
    *) echo "drop_section_headers: $file: not an ELF file" >&2; exit 1 ;;
    esac
    # The file's end: the furthest byte that a program header (the table itself included) maps.
    end=$("$readelf" -lW "$file" | {
        end=0
        while read -r type off _ _ filesz _; do
            case $type:$off:$filesz in
            *:0x*:0x*) ;;
            *) continue ;;
            esac
            [ $((off + filesz)) -le "$end" ] || end=$((off + filesz))
        done
        echo "$end"
    })
    [ "$end" -gt 0 ] || { echo "drop_section_headers: $file: no program headers" >&2; exit 1; }
    cut="$file.cut"
    head -c "$end" "$file" >"$cut"
    # e_shoff, then e_shentsize, e_shnum and e_shstrndx: no section header table.
    dd if=/dev/zero of="$cut" bs=1 seek="$shoff" count="$shofflen" conv=notrunc status=none
    dd if=/dev/zero of="$cut" bs=1 seek="$shtail" count=6 conv=notrunc status=none
    # Rewritten in place, so the installed file keeps its mode and owner.
    cat "$cut" >"$file"
    rm -f "$cut"
done
