#!/usr/bin/env bash
# Installs the dependencies, builds what it runs (the server, with the
# test-management library it loads, and the client programs; ./test.sh
# builds the rest) and runs the report server.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh ledgrad_server brisko_mimic demoplan demotrial demopart demophase show_tree
exec scripts/run-main.sh "$@"
