#!/usr/bin/env bash
# Checks that libraries or objects hold no 256-bit code: no instruction on a ymm register,
# which a processor without AVX2 cannot run. A build of the spore cloud's plain or SSE2
# kernel alone must hold none; the default build's AVX2 kernel holds some.
#
#   tools/check_no_avx2.sh LIBRARY_OR_OBJECT...
#
# Every object that holds such code (each member of an archive, each object file) is
# printed as
#   FILE(MEMBER): N instructions on ymm registers
# and the script exits 1. It exits 0 when none does, and 2 on a usage error or when
# objdump cannot read a file: a file that cannot be looked into is never taken for one
# free of AVX2 code.
set -euo pipefail
# Any other failure of the script itself is no verdict on the code either.
trap 'echo "$0: failed at line $LINENO" >&2; exit 2' ERR

if [ $# -eq 0 ]; then
    echo "usage: $0 LIBRARY_OR_OBJECT..." >&2
    exit 2
fi

listing=$(mktemp)
errors=$(mktemp)
trap 'rm -f "$listing" "$errors"' EXIT

unreadable=0
found=0
for file in "$@"; do
    # The whole disassembly goes into a file before it is read: a reader that stopped at
    # the first match would kill objdump mid-write, and the failure would hide the match.
    if ! objdump -d --no-show-raw-insn -- "$file" >"$listing" 2>"$errors"; then
        echo "$0: objdump cannot read $file:" >&2
        sed 's/^/  /' "$errors" >&2
        unreadable=1
        continue
    fi
    # Warnings that did not fail objdump are still worth seeing.
    cat "$errors" >&2
    # Prints one line per object with ymm code, then "objects N" for the count of objects
    # disassembled. The register is matched in AT&T syntax (%ymm0) and only on
    # instruction lines ("  1d:<tab>..."), so that a symbol such as "dummy" cannot count.
    report=$(awk -v file="$file" '
        /^In archive / { archive = 1; next }
        /:[ \t]+file format / {
            object = $0
            sub(/:[ \t]+file format .*/, "", object)
            name = archive ? file "(" object ")" : object
            objects++
            next
        }
        /^[ \t]*[0-9a-f]+:\t/ && /%ymm[0-9]/ {
            if (!(name in count)) order[++held] = name
            count[name]++
        }
        END {
            for (i = 1; i <= held; i++) printf "%s: %d instructions on ymm registers\n", order[i], count[order[i]]
            printf "objects %d\n", objects
        }' "$listing")
    objects=${report##*objects }
    held=${report%objects *}
    if [ "$objects" -eq 0 ]; then
        echo "$0: $file holds no object to look into" >&2
        unreadable=1
        continue
    fi
    if [ -n "$held" ]; then
        printf '%s' "$held"
        found=1
    fi
done

if [ "$unreadable" -ne 0 ]; then
    exit 2
fi
if [ "$found" -ne 0 ]; then
    exit 1
fi
echo "no 256-bit code in: $*"
