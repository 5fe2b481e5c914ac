#!/usr/bin/env bash
# Builds the libFuzzer targets of the request readers with Clang and runs each for a while.
#   scripts/fuzz.sh [SECONDS]   (default 60 per target)
# Not part of ./test.sh or CI. The build folder is build-fuzz; each target's corpus grows in build-fuzz/corpus/<name>,
# seeded from fuzz/corpus/<name>; inputs that break a promise are written to build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET="${1:-60}"

source scripts/deps.sh
ensure_packages clang-14 libclang-rt-14-dev

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
cmake -S fuzz -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"

mkdir -p "$BUILD_DIR/crashes"
status=0
for seeds in fuzz/corpus/*/; do
    name="$(basename "$seeds")"
    corpus="$BUILD_DIR/corpus/$name"
    mkdir -p "$corpus"
    echo "== $name: ${SECONDS_PER_TARGET}s"
    if ! "$BUILD_DIR/$name" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 \
        -artifact_prefix="$BUILD_DIR/crashes/$name-" "$corpus" "$seeds"; then
        status=1
    fi
    echo "== $name: corpus of $(find "$corpus" -type f | wc -l) inputs"
done
exit "$status"
