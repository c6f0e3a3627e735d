#!/usr/bin/env bash
# Whole-program speed of zorva-export and zorva-import on a database
# directory, each next to what gzip alone needs for the ecurve data the
# program converts:
#   export: gzip -dc of the two binary ecurve files + gzip -c of their plain text
#   import: gzip -dc of the export file + gzip -c of the two binary ecurves
# Prints the medians and the ratio program / gzip.
#
#   bench/export_import_speed.sh DBDIR [BUILD_DIR]     (default build/release)
set -euo pipefail
db=$(realpath "$1")
cd "$(dirname "$0")/.."
build=$(realpath "${2:-build/release}")
runs=${RUNS:-3}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export_prog="$build/bin/zorva-export"
import_prog="$build/bin/zorva-import"

# The data gzip gets to work on: the uncompressed binary ecurves, the export
# file and the plain ecurve sections in it.
gzip -dc "$db/fwd.ecurve" >"$work/fwd.bin"
gzip -dc "$db/rev.ecurve" >"$work/rev.bin"
"$export_prog" "$db" "$work/db.txt.gz" 2>/dev/null
gzip -dc "$work/db.txt.gz" | sed -n '/^>> alphabet: /,/^\.$/p' >"$work/ecurves.txt"

measure() { # name, command: prints the median wall time in seconds
    hyperfine --style none --runs "$runs" --export-json "$work/$1.json" "$2" >/dev/null
    python3 -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' \
        "$work/$1.json"
}

exp=$(measure export "$export_prog $db $work/out.txt.gz 2>/dev/null")
exp_gzip=$(measure export_gzip "gzip -dc $db/fwd.ecurve $db/rev.ecurve >/dev/null; gzip -c $work/ecurves.txt >/dev/null")
imp=$(measure import "rm -rf $work/copy; $import_prog $work/db.txt.gz $work/copy 2>/dev/null")
imp_gzip=$(measure import_gzip "gzip -dc $work/db.txt.gz >/dev/null; gzip -c $work/fwd.bin $work/rev.bin >/dev/null")

python3 - "$exp" "$exp_gzip" "$imp" "$imp_gzip" <<'PY'
import sys
e, eg, i, ig = map(float, sys.argv[1:])
print(f"export: {e:.3f} s   gzip alone: {eg:.3f} s   ratio {e / eg:.2f}")
print(f"import: {i:.3f} s   gzip alone: {ig:.3f} s   ratio {i / ig:.2f}")
PY
