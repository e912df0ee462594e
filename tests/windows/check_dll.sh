#!/usr/bin/env bash
# Checks the shipped DLL: a PE32 file for i386 that exports exactly the four entry points,
# undecorated, imports nothing beyond KERNEL32, WS2_32 and msvcrt, and carries none of the
# C++ run time's exception machinery: nothing in the module throws, so a piece of it that
# pulls that in (a std::string, a guarded static) has slipped in by mistake.
# Usage: check_dll.sh OBJDUMP DLL
set -euo pipefail
objdump=$1
dll=$2
failed=0

headers=$("$objdump" -p "$dll")
grep -q "file format pei-i386" <<<"$headers" || { echo "not a pei-i386 file"; failed=1; }
grep -Eq "^Magic[[:space:]]+010b[[:space:]]+\(PE32\)" <<<"$headers" || { echo "not PE32"; failed=1; }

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
    *) echo "imports $name"; failed=1 ;;
  esac
done

# The run time's terminate handler comes with every throw and every guarded static.
if grep -aq "terminate called after throwing" "$dll"; then
  echo "carries the C++ run time's exception handling"
  failed=1
fi

[ $failed -eq 0 ] && echo "exports: $exports; imports: $imports"
exit $failed
