#!/usr/bin/env bash
# Line coverage of cli/ and src/visagen/ by the fuzz targets over their
# corpora: clang's source-based coverage (-fprofile-instr-generate
# -fcoverage-mapping) of the replay drivers, which run each target's inputs
# without libFuzzer. Builds into build/coverage; needs clang and llvm-14
# (tools/install-packages.sh ci).
#
#   tools/fuzz_coverage.sh                  # the committed corpora, fuzz/corpus/TARGET
#   tools/fuzz_coverage.sh build/fuzz/work  # and what a fuzzing run added (tools/run_fuzzers.sh)
#
# Prints each file's line coverage and the totals of both directories;
# build/coverage/html holds the annotated sources.
set -euo pipefail
cd "$(dirname "$0")/.."

extra=${1:-}
build=build/coverage
flags="-fprofile-instr-generate -fcoverage-mapping"
# The one list of targets is the fuzz directory's.
read -r -a targets <<<"$(sed -n 's/^set(targets \(.*\))$/\1/p' fuzz/CMakeLists.txt)"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DVISAGEN_BUILD_TESTS=ON -DVISAGEN_BUILD_TOOLS=OFF -DVISAGEN_INSTALL=OFF \
  -DVISAGEN_STATIC_PROGRAM=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]/%/_replay}" >/dev/null

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for target in "${targets[@]}"; do
  corpora=("fuzz/corpus/$target")
  if [ -n "$extra" ] && [ -d "$extra/$target" ]; then
    corpora+=("$extra/$target")
  fi
  LLVM_PROFILE_FILE="$build/profiles/$target.profraw" "$build/bin/${target}_replay" "${corpora[@]}" >/dev/null
  objects+=(-object "$build/bin/${target}_replay")
done
llvm-profdata-14 merge -sparse "$build"/profiles/*.profraw -o "$build/fuzz.profdata"

# Each target defines LLVMFuzzerTestOneInput and helpers of the same names,
# which llvm-cov reports as mismatched; none of them is in the directories
# measured here.
report() {
  llvm-cov-14 report -instr-profile "$build/fuzz.profdata" "${objects[@]:1}" "$@" 2> >(grep -v "mismatched data" >&2)
}
# Lines: the columns after "Lines" and "Missed Lines" in llvm-cov's table.
total() { report "$1" | awk -v dir="$1" '/^TOTAL/ { printf "%-13s %s of %s lines (%s)\n", dir, $8 - $9, $8, $10 }'; }

printf "%-28s %8s %8s %8s\n" file lines missed covered
report cli/ src/visagen/ | awk '/^(cli|src)\// { printf "%-28s %8s %8s %8s\n", $1, $8, $9, $10 }'
echo
echo "line coverage by the fuzz targets (${targets[*]}):"
total cli/
total src/visagen/
llvm-cov-14 show -format=html -output-dir="$build/html" -instr-profile "$build/fuzz.profdata" "${objects[@]:1}" \
  cli/ src/visagen/ 2>/dev/null
