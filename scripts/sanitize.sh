#!/usr/bin/env bash
# The sanitizer stages of CI, each in its own build folder:
#   asan  every test under AddressSanitizer + UndefinedBehaviorSanitizer
#         (build-asan, -O1, no benchmarks)
#   tsan  the capture pump's test and the runner's end-to-end tests (real
#         GStreamer streaming threads, the pump and the processing) under
#         ThreadSanitizer (build-tsan)
# Usage: bash scripts/sanitize.sh [asan] [tsan]     (default: both)
# Exit status is non-zero when a build fails or any sanitizer reports.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/buildCommon.sh
suppressions=$PWD/scripts/sanitizers

export VORN_BROADCAST_ADDRESS=127.0.0.1
export QT_QPA_PLATFORM=offscreen

asanStage() {
  configurePreset asan
  buildPreset asan
  # allocator_may_return_null: three tests ask for absurd image sizes and
  # check that the allocation fails cleanly instead of aborting.
  # detect_leaks with a narrow suppression file: glibc keeps a loaded locale
  # for the life of the process, and GLib allocates in its constructor;
  # fast_unwind_on_malloc=0 so that those stacks reach the frames the
  # suppressions name (the system libraries have no frame pointers).
  # No strict_string_checks: it takes libxkbcommon's bounded strndup of a
  # string without a terminator (legal) for an overflow when the window opens
  # on a real X server.
  export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:detect_stack_use_after_return=1
  export LSAN_OPTIONS=suppressions=$suppressions/lsan.supp:print_suppressions=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" --timeout 600
}

tsanStage() {
  configurePreset tsan
  buildPreset tsan
  export TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:halt_on_error=1:second_deadlock_stack=1"
  # The end-to-end tests start the TSan-built vorn, which inherits the
  # options; a report there makes vorn fail and so the test. The sweep
  # workers' own test has the caller and the helpers claim chunks at once.
  local failed=0
  for test in build-tsan/tests/capture/capture_pump_test build-tsan/tests/runner/runner_headless_test \
      build-tsan/tests/pipeline/pipeline_sweepWorkers_test; do
    echo "tsan: $test"
    # A hang ends here, named, instead of at the whole run's limit.
    (cd "$(dirname "$test")" && timeout --kill-after=10 900 "./$(basename "$test")" --gtest_brief=1) || {
      echo "tsan: FAILED: $test" >&2
      # Listed where CTest lists its failures, for the CI summary.
      mkdir -p build-tsan/Testing/Temporary
      echo "0:$(basename "$test")" >>build-tsan/Testing/Temporary/LastTestsFailed.log
      failed=1
    }
  done
  return $failed
}

stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)
for stage in "${stages[@]}"; do
  case $stage in
    asan) asanStage ;;
    tsan) tsanStage ;;
    *) echo "sanitize: unknown stage $stage (asan, tsan)" >&2; exit 2 ;;
  esac
done
