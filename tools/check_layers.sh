#!/usr/bin/env bash
# Checks that the library's floors hold: a file may include headers of its own floor and
# of the floors below it, never of one above.
#
#   scheduler < parallel < shell < world < agents < controls < (the programs)
#
# parallel/ is general threading and stands on nothing of the library: it includes only
# its own headers. Every include that runs back up is printed as
#   FILE: includes "HEADER" (FLOOR is above FLOOR)
# and the script fails. Usage: tools/check_layers.sh [SOURCE_ROOT]
set -euo pipefail

root=${1:-"$(dirname "$0")/.."}
cd "$root"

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
    while IFS= read -r file; do
        # Header names of the form floor/..., quoted or in angle brackets.
        while IFS= read -r header; do
            [ -n "$header" ] || continue
            target=${header%%/*}
            theirs=$(rank_of "$target")
            [ "$theirs" -ge 0 ] || continue
            if [ "$floor" = parallel ] && [ "$target" != parallel ]; then
                echo "$file: includes \"$header\" (parallel stands on nothing of the library)"
                status=1
            elif [ "$theirs" -gt "$own" ]; then
                echo "$file: includes \"$header\" ($target is above $floor)"
                status=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]\([^">]*\)[">].*/\1/p' "$file")
    done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done

if [ "$status" = 0 ]; then
    echo "layers hold: ${floors[*]}"
fi
exit "$status"
