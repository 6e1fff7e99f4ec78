#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs the report server.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh
exec scripts/run-main.sh "$@"
