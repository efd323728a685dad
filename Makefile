# Entry points for a fresh Debian machine: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build/release
# The program alone, built as unity batches: a few large steps instead of one per source.
PROGRAM_BUILD ?= build/program
ASAN_BUILD ?= build/asan
TSAN_BUILD ?= build/tsan
# CI passes -DOSTREL_WERROR=ON here.
CMAKE_FLAGS ?=

.PHONY: setup setup-test build build-test run bench test test-asan test-tsan fuzz ci clean

# What building and running the program needs.
setup:
	bash scripts/setup.sh run

# Everything: also the test, benchmark and fuzzing tools and the end-to-end client.
setup-test:
	bash scripts/setup.sh test

# The program alone: no tests, benchmarks or fuzzers.
build: setup
	cmake -S . -B $(PROGRAM_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF \
	  -DCMAKE_UNITY_BUILD=ON $(CMAKE_FLAGS)
	cmake --build $(PROGRAM_BUILD) -j $(JOBS)

build-test: setup-test
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=ON -DOSTREL_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	bash scripts/demo.sh $(PROGRAM_BUILD)/ostrel-local-mcp

bench: build-test
	$(BUILD)/ostrel_bench

test: build-test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup-test
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_BENCH=OFF -DOSTREL_E2E=OFF $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The server and stress tests under ThreadSanitizer, built as unity batches (far less
# compiling). Any report fails the test: the executables carry their sanitizer options
# built in, as the stress tests start the program with an environment of their own.
test-tsan: setup-test
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_TSAN=ON -DOSTREL_BENCH=OFF -DOSTREL_E2E=OFF \
	  -DCMAKE_UNITY_BUILD=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target ostrel-local-mcp test_server test_stress
	ctest --test-dir $(TSAN_BUILD) -R '^(server|stress)\.' --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS (a longer run: make fuzz FUZZ_SECONDS=3600).
FUZZ_SECONDS ?= 60
fuzz: setup-test
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(CMAKE_FLAGS)

ci: test test-asan test-tsan

clean:
	rm -rf build
