#!/usr/bin/env bash
# build.sh <build-dir> [cmake options...]: configures and builds one tree.
# VELQUIN_TARGETS="a b" builds only those targets.
set -euo pipefail
dir=$1; shift
jobs=$(nproc)
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "$@"
targets=()
for t in ${VELQUIN_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
