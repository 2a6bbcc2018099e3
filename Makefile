# Thin front over the CMake presets. A preset is configured only when its build tree has no build
# system yet; after that the build itself re-runs CMake when a CMakeLists file changes, so a make
# with nothing changed compiles nothing.
JOBS ?= $(shell nproc)

.PHONY: deps build programs demo test build-debug test-debug fuzz-build fuzz bench docs clean

# configure(preset): configure the preset once.
configure = [ -f build/$(1)/build.ninja ] || cmake --preset $(1) >/dev/null
# The sanitizer tree also builds the fuzz targets (with clang): a tree configured before it did
# is configured afresh.
configure_debug = { [ -f build/debug/build.ninja ] && grep -qs '^TREVO_FUZZ:BOOL=ON' build/debug/CMakeCache.txt; } || \
	cmake --preset debug --fresh >/dev/null

deps:
	@scripts/install-deps

build: deps
	@$(call configure,release)
	@cmake --build --preset release -j $(JOBS)

# The programs a user runs (trevo and the optimizer programs), without the tests.
programs: deps
	@$(call configure,release)
	@cmake --build --preset release -j $(JOBS) --target trevo_programs

demo: programs
	@scripts/demo

test: build
	@ctest --preset release

# The sanitizer build: the tests and the fuzz targets, built with clang.
build-debug: deps
	@$(configure_debug)
	@cmake --build --preset debug -j $(JOBS)

test-debug: build-debug
	@ctest --preset debug

# The fuzz targets of the sanitizer build alone.
fuzz-build: deps
	@$(configure_debug)
	@cmake --build --preset debug -j $(JOBS) --target trevo_fuzz_targets

# Each target runs its own count (or FUZZ_RUNS) for at most FUZZ_SECONDS; FUZZ_TOTAL_SECONDS
# shares that many seconds among all of them instead (CI runs them so).
fuzz: fuzz-build
	@scripts/run-fuzz build/debug

bench: deps
	@$(call configure,bench)
	@cmake --build --preset bench -j $(JOBS)

# Regenerates docs/options.md from the option table and docs/codes.md from the message table.
docs: deps
	@$(call configure,release)
	@cmake --build --preset release -j $(JOBS) --target options_doc codes_doc
	@build/release/bin/options_doc > docs/options.md
	@build/release/bin/codes_doc > docs/codes.md

clean:
	rm -rf build
