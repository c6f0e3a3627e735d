#!/usr/bin/env bash
# Builds and tests the Release configuration, then again with AddressSanitizer
# and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
cmake --workflow --preset release
cmake --workflow --preset asan
