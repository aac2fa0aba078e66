#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds a plain and a sanitizer build, and
# runs their tests on private desktops (scripts/with-desktop.sh, docs/TESTING.md):
#  - the unit tests of both builds, the sound output and sandbox tests among them, on a desk
#    of the caller's own (in CI: root, its runtime folder a private one) on PulseAudio;
#  - the end-to-end, sound output and sandbox tests of both builds on an ordinary user's desk
#    (/run/user/UID, the session bus, PulseAudio on its default socket);
#  - the same tests of the plain build on a user's desk with PipeWire, WirePlumber and
#    pipewire-pulse, the Debian 12 desktops' default.
#
#   scripts/test.sh
#
# Run by someone other than root, the user's desks are made through sudo (useradd).
# Screenshots and other artefacts land in build/test-artifacts and build-asan/test-artifacts;
# those of the PipeWire run in build/test-artifacts/e2e-pipewire.
# KORVANE_TEST_JOBS sets how many unit tests run at once (2); the tests on a user's desk always
# run one by one, since they share the desktop and the sound sink.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The tests that play through the sound server or reach it from the sandbox.
sound_tests='^(device/test_sound|sandbox/)'

# run_suites unit|desk DIR...: each build's unit tests, or the tests that need a user's desk.
run_suites() {
    local which=$1
    shift
    local jobs=${KORVANE_TEST_JOBS:-2}
    local failed=0
    local dir
    local stack=${KORVANE_SOUND_SERVER:-pulseaudio}
    for dir in "$@"; do
        local env=()
        if [[ "$dir" == build-asan ]]; then
            env=(ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
                 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
        fi
        local who
        who="$(id -un) ($(id -u))"
        if [[ "$which" == unit ]]; then
            echo "=== $dir: unit tests as $who on $stack"
            env "${env[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error \
                -LE e2e -j "$jobs" || failed=1
            continue
        fi
        echo "=== $dir: end-to-end tests as $who on $stack"
        env "${env[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error \
            -L e2e -j 1 || failed=1
        # The device's own tests on the real sound output hear this stack too, and the
        # sandbox's reach its sockets.
        echo "=== $dir: sound output and sandbox tests as $who on $stack"
        env "${env[@]}" ctest --test-dir "$dir" --output-on-failure --no-tests=error \
            -R "$sound_tests" -j 1 || failed=1
    done
    if ((failed)); then
        echo "=== some tests failed"
    else
        echo "=== all tests passed"
    fi
    return "$failed"
}

case "${1:-}" in
    --inside-unit) run_suites unit build build-asan; exit ;;
    --inside-desk) shift; run_suites desk "$@"; exit ;;
esac

"$root/scripts/deps.sh" test

"$root/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=OFF
"$root/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_SANITIZE=ON

# Screenshots of an earlier run would pass for this run's.
rm -rf build/test-artifacts build-asan/test-artifacts

# What ctest and the tests write, the desk's user's while it runs them.
writable=()
for dir in build build-asan; do
    writable+=(--writable "$root/$dir/Testing" --writable "$root/$dir/test-artifacts")
done

status=0
KORVANE_SOUND_SERVER=pulseaudio "$root/scripts/with-desktop.sh" --as-caller \
    "$root/scripts/test.sh" --inside-unit || status=1
KORVANE_SOUND_SERVER=pulseaudio "$root/scripts/with-desktop.sh" "${writable[@]}" \
    "$root/scripts/test.sh" --inside-desk build build-asan || status=1
# The same screenshots' names again: PulseAudio's are set aside meanwhile.
artifacts=build/test-artifacts
[[ ! -d "$artifacts/e2e" ]] || mv "$artifacts/e2e" "$artifacts/e2e-pulseaudio"
KORVANE_SOUND_SERVER=pipewire "$root/scripts/with-desktop.sh" "${writable[@]}" \
    "$root/scripts/test.sh" --inside-desk build || status=1
[[ ! -d "$artifacts/e2e" ]] || mv "$artifacts/e2e" "$artifacts/e2e-pipewire"
[[ ! -d "$artifacts/e2e-pulseaudio" ]] || mv "$artifacts/e2e-pulseaudio" "$artifacts/e2e"

echo "=== style: clang-format, clang-tidy, shellcheck"
"$root/scripts/check-style.sh" build || { echo "=== the style check failed"; status=1; }

# The tests of the code that crosses threads, under ThreadSanitizer; a report fails them. Only
# those are built. Without address randomisation, which the sanitizer's memory layout needs on
# kernels that randomise more than it expects.
echo "=== ThreadSanitizer: the tests that cross threads"
if "$root/scripts/build.sh" build-tsan --target korvane_thread_tests -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANE_SANITIZE=thread >build-tsan.log 2>&1; then
    setarch "$(uname -m)" -R ctest --test-dir build-tsan --output-on-failure --no-tests=error \
        -L threads -j "${KORVANE_TEST_JOBS:-2}" ||
        { echo "=== ThreadSanitizer found a fault"; status=1; }
else
    tail -n 40 build-tsan.log
    echo "=== the ThreadSanitizer build failed"
    status=1
fi

# Short runs of the longer checks, so that they cannot rot: the fuzzers, the soak
# runs and a one-run benchmark (whose figures nothing judges here). The fuzzer runs from a
# fixed seed, so that what it finds here is found again by the same command; longer random
# runs are scripts/fuzz.sh SECONDS.
echo "=== settings fuzzer, ${KORVANE_FUZZ_RUNS:-40000} inputs"
"$root/scripts/fuzz.sh" --runs "${KORVANE_FUZZ_RUNS:-40000}" >build-fuzz.log 2>&1 ||
    { tail -n 40 build-fuzz.log; echo "=== the settings fuzzer failed"; status=1; }
# The media fuzzer in the plain build's tree, also from a fixed seed; scripts/fuzz-media.sh
# --minutes M --seed S for long runs.
echo "=== media fuzzer, ${KORVANE_MEDIA_FUZZ_RUNS:-200} inputs"
"$root/scripts/fuzz-media.sh" --runs "${KORVANE_MEDIA_FUZZ_RUNS:-200}" >build-fuzz-media.log 2>&1 ||
    { tail -n 40 build-fuzz-media.log; echo "=== the media fuzzer failed"; status=1; }
if [[ -x "$root/soak/run.sh" ]]; then
    echo "=== soak, short"
    "$root/soak/run.sh" --short || { echo "=== the soak runs failed"; status=1; }
fi
if [[ -x "$root/bench/run.sh" ]]; then
    echo "=== benchmark smoke"
    "$root/bench/run.sh" --quick build ||
        { echo "=== the benchmark smoke failed"; status=1; }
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
