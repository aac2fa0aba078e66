#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds a plain and a sanitizer build, and
# runs every test of both inside a private desktop (scripts/with-desktop.sh).
#
#   scripts/test.sh
#
# Screenshots and other artefacts land in build/test-artifacts and build-asan/test-artifacts.
# KORVANE_TEST_JOBS sets how many tests run at once (2); end-to-end tests always run one by
# one, since they share the desktop and the sound sink.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

run_suites() {
    local jobs=${KORVANE_TEST_JOBS:-2}
    local failed=0
    local dir
    for dir in build build-asan; do
        local env=()
        if [[ "$dir" == build-asan ]]; then
            env=(ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
        fi
        echo "=== $dir: unit tests"
        env "${env[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error \
            -LE e2e -j "$jobs" || failed=1
        echo "=== $dir: end-to-end tests"
        env "${env[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error \
            -L e2e -j 1 || failed=1
    done
    if ((failed)); then
        echo "=== some tests failed"
    else
        echo "=== all tests passed"
    fi
    return "$failed"
}

if [[ "${1:-}" == --inside ]]; then
    run_suites
    exit
fi

"$root/scripts/deps.sh" test

"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=OFF
"$root/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON

# Screenshots of an earlier run would pass for this run's.
rm -rf build/test-artifacts build-asan/test-artifacts

status=0
"$root/scripts/with-desktop.sh" "$root/scripts/test.sh" --inside || status=1

# Short runs of the longer checks, so that they cannot rot: the settings fuzzer, the soak
# runs and a one-run benchmark (whose figures nothing judges here). The fuzzer runs from a
# fixed seed, so that what it finds here is found again by the same command; longer random
# runs are scripts/fuzz.sh SECONDS.
echo "=== settings fuzzer, ${KORVANE_FUZZ_RUNS:-40000} inputs"
"$root/scripts/fuzz.sh" --runs "${KORVANE_FUZZ_RUNS:-40000}" >build-fuzz.log 2>&1 ||
    { tail -n 40 build-fuzz.log; echo "=== the settings fuzzer failed"; status=1; }
if [[ -x "$root/soak/run.sh" ]]; then
    echo "=== soak, short"
    "$root/soak/run.sh" --short || { echo "=== the soak runs failed"; status=1; }
fi
if [[ -x "$root/bench/run.sh" ]]; then
    echo "=== benchmark smoke"
    "$root/bench/run.sh" --quick build || { echo "=== the benchmark smoke failed"; status=1; }
fi
# The package as a user gets it: built, installed with apt into a clean Debian 12 root and
# played from there.
if ((EUID == 0)); then
    echo "=== the Debian package on a clean Debian 12 root"
    "$root/scripts/package-check.sh" >build-pkgcheck.log 2>&1 ||
        { tail -n 60 build-pkgcheck.log; echo "=== the package check failed"; status=1; }
else
    echo "=== the package check needs root (chroot, mounts): run sudo scripts/package-check.sh"
fi
exit "$status"
