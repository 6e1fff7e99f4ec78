#!/usr/bin/env bash
# The project's main job: until the server program lands, print a small
# report tree built from the element core.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bin/show_tree "$@"
