#!/usr/bin/env bash
# The API's OpenAPI document is valid OpenAPI 3.1 and describes every
# operation of the web server.
#   test_openapi.sh
# Skips (77) when node or the test packages (npm ci in tests/web) are missing.
set -euo pipefail
web=$(dirname "$0")/web
command -v node >/dev/null || { echo "SKIP: node is not installed"; exit 77; }
[[ -d $web/node_modules/@seriousme/openapi-schema-validator ]] ||
  { echo "SKIP: run npm ci in tests/web (scripts/install-deps.sh --test)"; exit 77; }
node "$web/validate-openapi.mjs"
