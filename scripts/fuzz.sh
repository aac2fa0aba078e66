#!/usr/bin/env bash
# Fuzzes the settings file's reader and writer for as long as asked (default 60 s):
#
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --runs N     N inputs from a fixed seed: the same inputs every time
#
# Builds build-fuzz with clang and libFuzzer; starts from the seeds in tests/fuzz/corpus and
# keeps what it finds in build-fuzz/corpus (the repository's seeds are left as they are). A
# crash or a broken round trip leaves its input in build-fuzz/ and fails the command.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
limit=(-max_total_time="${1:-60}")
if [[ ${1:-} == --runs ]]; then
    limit=(-seed=1 -runs="${2:?--runs needs a count}")
fi
cd "$root"
CC=clang CXX=clang++ scripts/build.sh build-fuzz --target fuzz_settings \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_FUZZ=ON -DKORVANE_BENCH=OFF >/dev/null
mkdir -p build-fuzz/corpus
cp -n tests/fuzz/corpus/settings/* build-fuzz/corpus/
cd build-fuzz
# On a memory file system the writes do not wait for the disk.
[[ -d /dev/shm && -w /dev/shm ]] && export TMPDIR=/dev/shm
ASAN_OPTIONS=detect_leaks=0 ./tests/fuzz_settings "${limit[@]}" -max_len=65536 \
    -timeout=10 -print_final_stats=1 corpus
