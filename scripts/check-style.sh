#!/usr/bin/env bash
# The habits CI holds the project's own code to: clang-format's layout (.clang-format), no
# relative includes in src/, clang-tidy's bugprone, performance and complexity checks on src/
# (.clang-tidy) and the script checker (shellcheck) on every script.
#
#   scripts/check-style.sh [BUILD_DIR]     BUILD_DIR (default build) gives clang-tidy the
#                                          compile commands; it must have been built
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
dir=${1:-build}
status=0

mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
echo "check-style: clang-format on ${#sources[@]} files"
clang-format --dry-run -Werror "${sources[@]}" || status=1

# The build keeps each folder of src/ to the folders below it; a relative include would go
# around that.
if git grep -n -E '#include "\.\./' -- 'src/*'; then
    echo "check-style: includes in src/ name their folder (\"device/MediaDevice.h\"), never \"../\""
    status=1
fi

mapfile -t scripts < <(git ls-files '*.sh' .ci/run)
echo "check-style: shellcheck on ${#scripts[@]} scripts"
shellcheck "${scripts[@]}" || status=1

mapfile -t units < <(git ls-files 'src/*.cpp')
echo "check-style: clang-tidy on ${#units[@]} files"
[[ -f "$dir/compile_commands.json" ]] || { echo "check-style: no $dir/compile_commands.json" >&2; exit 1; }
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 1 clang-tidy -p "$dir" --quiet 2>/dev/null || status=1

((status == 0)) && echo "check-style: clean"
exit "$status"
