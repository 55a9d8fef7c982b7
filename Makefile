# Two entry points for people: `make run` and `make test`. Both install what
# is missing first (Debian and npm packages), then build.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=
ifdef CI
CMAKE_FLAGS += -DOSTREL_WERROR=ON
endif

.PHONY: setup configure build run test asan-build test-asan fuzz bench clean

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only what it starts (the program and its page, not the tests and
# benchmarks), with a short progress line and errors only; VERBOSE=1 shows the
# whole build output (it is also kept in $(BUILD)/build.log).
run: configure
	@bash scripts/quiet_build.sh $(BUILD) $(JOBS) ostrel-river ostrel_page
	@exec $(BUILD)/desktop/ostrel-river

# The core, the command layer and its tools again with AddressSanitizer and
# UndefinedBehaviorSanitizer (the window and the browser tests are left out).
asan-build: setup
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DOSTREL_SANITIZE=ON -DOSTREL_WINDOW=OFF -DOSTREL_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure -LE slow

# Every fuzz target of the sanitizer build for FUZZ_SECONDS each (the short
# run inside `make test` gives each a few seconds).
FUZZ_SECONDS ?= 60
fuzz: asan-build
	@bash tests/fuzz/run_all.sh $(ASAN_BUILD) $(FUZZ_SECONDS)

test: build test-asan
	@cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
