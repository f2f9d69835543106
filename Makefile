# Thin wrapper over CMake.
#   make sample  builds tolx and converts the shipped sample data file
#   make test    installs what is missing, builds with the sanitizers and runs every test
#   make bench   builds optimised and runs the benchmarks
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench

.PHONY: all deps build sample test bench clean

all: build

deps:
	@sh tools/install-deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLX_TESTS=OFF -DTOLX_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolx make_samples

sample: build
	@sh tools/run-sample.sh $(BUILD)

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTOLX_SANITIZE=ON -DTOLX_BENCH=OFF >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && TOLX_REQUIRE_READERS=$${TOLX_REQUIRE_READERS:-0} ctest -j $(JOBS) --output-on-failure --timeout 900

bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLX_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@sh tools/run-bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD)
