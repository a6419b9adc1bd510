#!/usr/bin/env bash
# Configures and builds the project in ./build (Release with debug information). With
# WARNINGS_AS_ERRORS=ON in the environment (as CI sets it) a warning fails the build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS="${WARNINGS_AS_ERRORS:-OFF}"
cmake --build build -j"$(nproc)"
