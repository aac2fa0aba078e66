#!/usr/bin/env bash
# Installs what is missing, builds Korvane and starts it on the user's desktop.
#   scripts/run.sh [arguments for korvane...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

"$root/scripts/deps.sh" run
"$root/scripts/build.sh" build

if [[ -z "${DISPLAY:-}" ]]; then
    echo "run: DISPLAY is not set; Korvane needs an X desktop (or run it inside scripts/with-desktop.sh)" >&2
    exit 1
fi
exec "$root/build/src/korvane" "$@"
