#!/usr/bin/env bash
# A packager's build (tools/package: build type None, START_TESTS=OFF, as a
# distribution configures it) builds start and nothing else: no test
# program, no benchmark.
# Usage: packager_build_test.sh BUILD_TREE
source "$(dirname "$0")/lib.sh"
tree=$1
[[ -f $tree/CMakeCache.txt ]] || { fail "no build tree at $tree"; finish; }
expect_eq "what the packager's build made" "bin/start" "$(built_programs "$tree")"
finish
