#!/usr/bin/env bash
# Builds the native test suites with AddressSanitizer and UndefinedBehaviorSanitizer in a
# build directory of their own and runs them; any report fails the run.
#   run_sanitized.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
suites=(tests/framework/framework_tests tests/main/main_tests tests/tray/tray_tests
        tests/manifest/manifest_tests tests/text/text_tests tests/processes/processes_tests
        tests/records/records_tests tests/udp_protocol/udp_protocol_tests
        tests/http_client/http_client_tests tests/udp_client/udp_client_tests)
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTORI_SANITIZE=ON >/dev/null
fi
targets=()
for suite in "${suites[@]}"; do targets+=("$(basename "$suite")"); done
if ! cmake --build "$build_dir" --target "${targets[@]}" >"$build_dir/build.log" 2>&1; then
  cat "$build_dir/build.log"
  exit 1
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for suite in "${suites[@]}"; do
  echo "== $suite"
  "$build_dir/$suite" --gtest_brief=1
done
