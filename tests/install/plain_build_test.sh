#!/usr/bin/env bash
# A user's first build, on a machine with a C++ compiler, CMake and make
# alone: no C compiler, pkg-config, GoogleTest, GIO, Google Benchmark, Ninja
# or gzip. `cmake -S SOURCE -B TREE && cmake --build TREE` says that the tests
# are not built, builds start and nothing else, and that start runs a
# program; asking for the tests there (START_TESTS=ON) fails at configure,
# naming what is missing.
# Usage: plain_build_test.sh CMAKE_COMMAND SOURCE_DIR SCRATCH_DIR CXX_COMPILER PROBE_BINARY
source "$(dirname "$0")/lib.sh"
cmake=$1 source_dir=$2 scratch=$3 cxx=$4 probe=$5
command -v make >/dev/null || skip "make is not installed"

rm -rf "$scratch"
mkdir -p "$scratch/tools"
tree=$scratch/tree

# The machine: a PATH of the toolchain alone. The compiler runs the
# assembler, linker and archiver it names, or those on PATH.
tool_path()
{
    local tool
    tool=$("$cxx" -print-prog-name="$1" 2>/dev/null)
    [[ $tool == */* ]] || tool=$(command -v "$1") || return 1
    printf '%s\n' "$tool"
}
ln -s "$cmake" "$scratch/tools/cmake"
ln -s "$cxx" "$scratch/tools/c++"
for tool in make as ld ar ranlib; do
    path=$(tool_path "$tool") || { fail "no $tool for $cxx"; finish; }
    ln -s "$path" "$scratch/tools/$tool"
done
# The libraries the tests need are installed here, but hidden from CMake.
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON)
machine=(env -i PATH="$scratch/tools" HOME="$scratch" LANG=C.UTF-8)

"${machine[@]}" cmake -S "$source_dir" -B "$tree" "${hidden[@]}" >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log" >&2; fail "configure"; finish; }
grep -q "The tests are not built" "$scratch/configure.log" ||
    fail "configure does not say that the tests are not built"
grep -q "CMake Warning" "$scratch/configure.log" &&
    { cat "$scratch/configure.log" >&2; fail "configure warns"; }
"${machine[@]}" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" cmake --build "$tree" >"$scratch/build.log" 2>&1 ||
    { tail -n 40 "$scratch/build.log" >&2; fail "build"; finish; }

expect_eq "what the plain build made" "bin/start" "$(built_programs "$tree")"
check_program "$tree/bin/start" "$probe" "$scratch"

# Tests asked for where their libraries are missing: an error that names them.
if "${machine[@]}" cmake -DSTART_TESTS=ON "$tree" >"$scratch/tests-on.log" 2>&1; then
    fail "configure with START_TESTS=ON and no GoogleTest succeeded"
fi
grep -q "GoogleTest" "$scratch/tests-on.log" ||
    { cat "$scratch/tests-on.log" >&2; fail "configure with START_TESTS=ON does not name GoogleTest"; }
finish
