#!/usr/bin/env bash
# linkage.sh <objdump> <library>: the library exports the fifteen functions under their plain names
# and nothing else, and needs only what the system ships.
set -euo pipefail
objdump=$1
library=$2

functions=$(printf 'tarvexVideo%s\n' Defaults Performance ChkSettings CheckSettings CheckFirst \
    CheckNext GetLastErrString New Init PutFrame PutFrameV Put Done GetMaxBitrate Free | sort)

if [[ $library == *.dll ]]; then
    exported=$("$objdump" -p "$library" | sed -n '/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p')
    needed=$("$objdump" -p "$library" | sed -n 's/^\s*DLL Name: //p')
    shipped='KERNEL32\.dll|msvcrt\.dll'
else
    exported=$("$objdump" -T "$library" | awk '/^[0-9a-f]+ / && !/\*UND\*/ { print $NF }')
    needed=$("$objdump" -p "$library" | awk '$1 == "NEEDED" { print $2 }')
    shipped='lib[cm]\.so\.6'
fi

diff <(echo "$functions") <(sort <<<"$exported")
if grep -vxE "$shipped" <<<"$needed"; then
    echo "The library must not need the above."
    exit 1
fi
