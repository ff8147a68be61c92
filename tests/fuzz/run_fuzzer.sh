#!/usr/bin/env bash
# Builds one fuzz target in the clang fuzzing tree and runs it for a bounded time; a crash,
# a sanitizer report or a leak fails the run and leaves the input that caused it.
#   run_fuzzer.sh SOURCE_DIR BUILD_DIR TARGET SECONDS
set -euo pipefail
source_dir=$1
build_dir=$2
target=$3
seconds=$4
if [[ ! -f $build_dir/build.ninja ]]; then
  CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTORI_FUZZ=ON >/dev/null
fi
if ! cmake --build "$build_dir" --target "$target" >"$build_dir/$target.build.log" 2>&1; then
  cat "$build_dir/$target.build.log"
  exit 1
fi
corpus=$build_dir/corpus/$target
mkdir -p "$corpus"
seeds=$source_dir/tests/fuzz/seeds/$target
[[ -d $seeds ]] || seeds=
cd "$build_dir"
exec "./$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" $seeds
