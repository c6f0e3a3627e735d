#!/usr/bin/env bash
# Installs the build into a fresh prefix and uses the installation as a user
# would: every program's manual page through man, a C program built against
# the library with pkg-config and another with find_package, and installed
# programs run with the installed model.
#
# install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR LIBDIR C_COMPILER GENERATOR PYTHON PYTHON_DIR
set -euo pipefail
build=$1 src=$2 work=$3 libdir=$4 cc=$5 generator=$6 python=$7 python_dir=$8

fail() {
  echo "install test: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
model=$prefix/share/zorva/model

for f in alphabet substmat codon_scores aa_probs orf_thresh_e1 orf_thresh_e2; do
  cmp -s "$src/data/model/$f" "$model/$f" || fail "installed model file $f differs from data/model/$f"
done

# Every installed program has a manual page, which names the default model
# where the program takes one (at the place configured for installation, as
# --prefix comes too late for pages built beforehand), and man finds them in
# the prefix.
shopt -s nullglob
programs=("$prefix"/bin/zorva-*)
[ ${#programs[@]} -ge 8 ] || fail "only ${#programs[@]} programs installed"
for p in "${programs[@]}"; do
  name=${p##*/}
  [ -f "$prefix/share/man/man1/$name.1" ] || fail "$name has no manual page"
done
export MANPATH=$prefix/share/man MANWIDTH=100
page=$(man -P cat zorva-prot 2>&1) || fail "man zorva-prot failed: $page"
grep -q -- '-P, --pthresh N' <<<"$page" || fail "man zorva-prot lacks the -P option:"$'\n'"$page"
grep -qF "/zorva/model" <<<"$page" || fail "man zorva-prot does not name the installed model"
overview=$(man -P cat 7 zorva 2>&1) || fail "man 7 zorva failed: $overview"
for p in "${programs[@]}"; do
  grep -qF "${p##*/}" <<<"$overview" || fail "man 7 zorva does not mention ${p##*/}"
done

# What a program built against the library must print: the version the
# installed programs report and the dimensions in the installed file's header.
version=$("$prefix/bin/zorva-prot" -V | sed -n 's/^libzorva version //p')
[ -n "$version" ] || fail "zorva-prot -V names no library version"
expected="libzorva $version: ORF thresholds $(head -n 1 "$model/orf_thresh_e2")"

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pc_flags=$(pkg-config --cflags --libs zorva-2) || fail "pkg-config does not know zorva-2"
pc_libdir=$(pkg-config --variable=libdir zorva-2)
[ "$(pkg-config --variable=modeldir zorva-2)" -ef "$model" ] || fail "pkg-config's modeldir is not $model"
# shellcheck disable=SC2086
"$cc" "$src/tests/install/consumer.c" -o "$work/consumer-pkg-config" $pc_flags -Wl,-rpath,"$pc_libdir" ||
  fail "building with pkg-config failed"
out=$("$work/consumer-pkg-config" "$model") || fail "the pkg-config build failed to run: $out"
[ "$out" = "$expected" ] || fail "the pkg-config build printed \"$out\", not \"$expected\""

cmake -S "$src/tests/install" -B "$work/consumer-cmake" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer-cmake.log" 2>&1 ||
  fail "find_package(zorva 1.2) failed; see $work/consumer-cmake.log"
found=$(sed -n 's/^zorva_DIR:PATH=//p' "$work/consumer-cmake/CMakeCache.txt")
[ "$found" -ef "$prefix/$libdir/cmake/zorva" ] || fail "find_package found zorva in $found, not in the prefix"
cmake --build "$work/consumer-cmake" >>"$work/consumer-cmake.log" 2>&1 ||
  fail "building with find_package failed; see $work/consumer-cmake.log"
package_model=$(cat "$work/consumer-cmake/model_dir.txt")
[ "$package_model" -ef "$model" ] || fail "zorva_MODEL_DIR is $package_model, not $model"
out=$("$work/consumer-cmake/consumer" "$package_model") || fail "the find_package build failed to run: $out"
[ "$out" = "$expected" ] || fail "the find_package build printed \"$out\", not \"$expected\""

# The installed Python package finds the installed library and model by
# itself.
out=$(env -u ZORVA_LIBRARY PYTHONPATH="$prefix/$python_dir" PYTHONDONTWRITEBYTECODE=1 "$python" -c '
import zorva
print(zorva.library_version())
print(zorva.default_model_dir())
print(zorva.__file__)') || fail "the installed Python package failed: $out"
[ "$(sed -n 1p <<<"$out")" = "$version" ] || fail "the Python package reports library version $(sed -n 1p <<<"$out")"
[ "$(sed -n 2p <<<"$out")" -ef "$model" ] || fail "the Python package names the model $(sed -n 2p <<<"$out")"
[ "$(sed -n 3p <<<"$out")" -ef "$prefix/$python_dir/zorva/__init__.py" ] ||
  fail "Python imported $(sed -n 3p <<<"$out"), not the installed package"

# An installed program with the installed model works as the built one with
# the model of the source tree.
reads=$src/data/demo/reads_150.fasta
"$prefix/bin/zorva-orf" -m "$model" -o "$work/installed.fasta" "$reads" || fail "installed zorva-orf failed"
"$build/bin/zorva-orf" -m "$src/data/model" -o "$work/built.fasta" "$reads"
[ -s "$work/built.fasta" ] || fail "zorva-orf wrote no ORFs"
cmp -s "$work/installed.fasta" "$work/built.fasta" || fail "installed zorva-orf gives other ORFs than the built one"

rm -rf "$work"
echo "install test: passed"
