# Thin wrapper over CMake.
#   make sample  builds tolx and converts the shipped sample data file
#   make test    installs what is missing, builds with the sanitizers and runs every test
#   make bench   builds optimised and runs the benchmarks
#   make fuzz    builds the fuzzing harnesses with clang and runs each for
#                FUZZ_TIME seconds (30 by default) on a copy of its seeds
#   make install installs tolx, tolxcolor, the help and colour files and the
#                man pages under PREFIX (/usr/local), staged under DESTDIR
#   make package builds the Debian package (build-package/package/*.deb)
JOBS ?= $(shell nproc)
BUILD ?= build
TEST_BUILD ?= build-test
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
PACKAGE_BUILD ?= build-package
PREFIX ?= /usr/local
DESTDIR ?=
FUZZ_TIME ?= 30
# ON: a warning fails the build (CI sets it)
WERROR ?= OFF
FUZZ_TARGETS = readers upgrade key_reader command_line definition owner memo sqlite csv control_files help key_decoder info

.PHONY: all deps build sample test bench fuzz install package clean

all: build

deps:
	@sh tools/install-deps.sh

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLX_TESTS=OFF -DTOLX_BENCH=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolx make_samples

sample: build
	@sh tools/run-sample.sh $(BUILD)

test: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTOLX_SANITIZE=ON -DTOLX_BENCH=OFF -DTOLX_WERROR=$(WERROR) >/dev/null
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && TOLX_REQUIRE_READERS=$${TOLX_REQUIRE_READERS:-0} ctest -j $(JOBS) --output-on-failure --timeout 900

# The install tree is configured with its prefix, so that a second
# "make install PREFIX=..." into another prefix reconfigures.
install:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLX_TESTS=OFF -DTOLX_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target tolx tolxcolor
	DESTDIR=$(DESTDIR) cmake --install $(BUILD)

package:
	cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLX_TESTS=OFF -DTOLX_BENCH=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target tolx tolxcolor
	cd $(PACKAGE_BUILD) && cpack -G DEB
	@ls $(PACKAGE_BUILD)/package/*.deb

bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLX_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@sh tools/run-bench.sh $(BENCH_BUILD)

# New inputs a run finds go to $(FUZZ_BUILD)/runs, never into fuzz/corpus;
# a crash stops make with the input left in $(FUZZ_BUILD)/findings.
fuzz: deps
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLX_FUZZ=ON -DTOLX_TESTS=OFF -DTOLX_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	@mkdir -p $(FUZZ_BUILD)/findings
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/runs/$$t; \
	  echo "fuzz_$$t: $(FUZZ_TIME) s"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_TIME) -timeout=60 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$t- $(FUZZ_BUILD)/runs/$$t fuzz/corpus/$$t \
	    > $(FUZZ_BUILD)/runs/$$t.log 2>&1 || { tail -n 40 $(FUZZ_BUILD)/runs/$$t.log; exit 1; }; \
	  grep -E "^stat::number_of_executed_units|^Done" $(FUZZ_BUILD)/runs/$$t.log; \
	done

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD) $(PACKAGE_BUILD)
