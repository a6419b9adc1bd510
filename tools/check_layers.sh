#!/usr/bin/env bash
# Checks that the library's floors hold: a file may include headers of its own floor and
# of the floors below it, never of one above.
#
#   scheduler < parallel < shell < world < agents < controls < (the programs)
#
# parallel/ is general threading and stands on nothing of the library: it includes only
# its own headers. Every include that runs back up is printed as
#   FILE: includes "HEADER" (FLOOR is above FLOOR)
# (<HEADER> when it is written so) and the script fails.
#
# Usage: tools/check_layers.sh [SOURCE_ROOT]
#
# An include names a floor when it is quoted ("shell/RunOutcome.h"), or in angle brackets
# when the header is the library's own (simulation/shell/RunOutcome.h exists). A system
# header that merely starts like a floor, as libstdc++'s <parallel/algorithm>, is none.
set -euo pipefail

root=${1:-"$(dirname "$0")/.."}
cd "$root"
if [ ! -d simulation ]; then
    echo "$0: no simulation/ folder in $PWD" >&2
    exit 2
fi

floors=(scheduler parallel shell world agents controls)

rank_of() {
    local i
    for i in "${!floors[@]}"; do
        if [ "${floors[$i]}" = "$1" ]; then
            echo "$i"
            return
        fi
    done
    echo -1
}

status=0
for dir in simulation/*/; do
    floor=$(basename "$dir")
    own=$(rank_of "$floor")
    if [ "$own" -lt 0 ]; then
        echo "simulation/$floor: not a floor of the library (${floors[*]})"
        status=1
        continue
    fi
    # The lists are read whole before they are walked: a find or sed that failed inside
    # a `< <(...)` would go unseen and leave files unchecked.
    files=$(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
    while IFS= read -r file; do
        [ -n "$file" ] || continue
        # Each include as its delimiter and header name: "shell/RunOutcome.h or <vector.
        includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*\(["<][^">]*\)[">].*/\1/p' "$file")
        while IFS= read -r include; do
            [ -n "$include" ] || continue
            header=${include:1}
            target=${header%%/*}
            theirs=$(rank_of "$target")
            [ "$theirs" -ge 0 ] || continue
            if [ "${include:0:1}" = "<" ]; then
                [ -f "simulation/$header" ] || continue
                written="<$header>"
            else
                written="\"$header\""
            fi
            if [ "$floor" = parallel ] && [ "$target" != parallel ]; then
                echo "$file: includes $written (parallel stands on nothing of the library)"
                status=1
            elif [ "$theirs" -gt "$own" ]; then
                echo "$file: includes $written ($target is above $floor)"
                status=1
            fi
        done <<<"$includes"
    done <<<"$files"
done

if [ "$status" = 0 ]; then
    echo "layers hold: ${floors[*]}"
fi
exit "$status"
