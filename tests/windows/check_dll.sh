#!/usr/bin/env bash
# Checks the shipped DLL: for win32 a PE32 file for i386, for win64 a PE32+ file for
# x86-64, that exports exactly the four entry points, undecorated, imports nothing beyond
# KERNEL32, WS2_32 and msvcrt, and carries none of the C++ run time's exception machinery:
# nothing in the module throws, so a piece of it that pulls that in (a std::string, a
# guarded static) has slipped in by mistake.
# A DLL built for an https:// location (tls) may import SChannel's secur32 and crypt32 too,
# which every Windows system has.
# Usage: check_dll.sh OBJDUMP DLL win32|win64 [tls]
set -euo pipefail
objdump=$1
dll=$2
platform=$3
tls=${4:-}
failed=0

case "$platform" in
  win32) format=pei-i386 machine=014c magic="010b (PE32)" ;;
  win64) format=pei-x86-64 machine=8664 magic="020b (PE32+)" ;;
  *) echo "usage: check_dll.sh OBJDUMP DLL win32|win64" >&2; exit 2 ;;
esac

# The machine field of the COFF header, read from the file itself: what a loader reads.
header_offset=$(od -An -tu4 -j60 -N4 "$dll" | tr -d ' ')
file_machine=$(od -An -tx2 -j$((header_offset + 4)) -N2 "$dll" | tr -d ' ')
[ "$file_machine" = "$machine" ] || { echo "machine is $file_machine, not $machine"; failed=1; }

headers=$("$objdump" -p "$dll")
grep -q "file format $format\$" <<<"$headers" || { echo "not a $format file"; failed=1; }
file_magic=$(awk '$1 == "Magic" {print $2, $3}' <<<"$headers")
[ "$file_magic" = "$magic" ] || { echo "optional header magic is $file_magic, not $magic"; failed=1; }

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {inside=1; next}
               inside && NF == 0 {inside=0}
               inside {print $NF}' <<<"$headers" | sort | tr '\n' ' ')
if [ "$exports" != "SQCallback SQLoad SQPulse SQUnload " ]; then
  echo "exports are: $exports"
  failed=1
fi

imports=$(awk '/DLL Name:/ {print toupper($3)}' <<<"$headers" | sort -u | tr '\n' ' ')
for name in $imports; do
  case "$name" in
    KERNEL32.DLL|WS2_32.DLL|MSVCRT.DLL) ;;
    SECUR32.DLL|CRYPT32.DLL) [ "$tls" = tls ] || { echo "imports $name"; failed=1; } ;;
    *) echo "imports $name"; failed=1 ;;
  esac
done

# The run time's terminate handler comes with every throw and every guarded static.
if grep -aq "terminate called after throwing" "$dll"; then
  echo "carries the C++ run time's exception handling"
  failed=1
fi

[ $failed -eq 0 ] && echo "$format, machine $machine, magic $magic; exports: $exports; imports: $imports"
exit $failed
