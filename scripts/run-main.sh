#!/usr/bin/env bash
# The project's main job: the report server, serving XML-RPC at /RPC2 on
# 127.0.0.1 (the port it prints is chosen by the operating system) and
# logging into logs/ledgrad.log, until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
exec build/bin/ledgrad -p 1 -d logs -f ledgrad.log "$@"
