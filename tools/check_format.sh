#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format makes of it with the
# repository's .clang-format, or has a line longer than its column limit (clang-format
# leaves long comments as they are). Prints the places; `clang-format -i FILE` mends them.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -d '' sources < <(git ls-files -z '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
status=0
clang-format --dry-run --Werror "${sources[@]}" || status=1
limit=$(sed -n 's/^ColumnLimit: *\([0-9]*\).*/\1/p' .clang-format)
if LC_ALL=C.UTF-8 grep -n -P "^.{$((limit + 1)),}" "${sources[@]}" | cut -c1-100; then
    status=1
fi
[ $status -eq 0 ] && echo "format: ${#sources[@]} sources follow .clang-format"
exit $status
