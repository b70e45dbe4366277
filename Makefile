# Entry points of the README. Each does its own set-up on a fresh Debian machine.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
BUILD  ?= build
PREFIX ?= /usr/local

.PHONY: all deps deps-build build build-cli demo example install test test-release test-asan test-fftw test-windows test-tsan test-valgrind test-faults test-slurm test-fuzz bench clean

all: build

deps:
	@scripts/install-deps.sh all

deps-build:
	@scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDDC_BUILD_TESTS=ON -UDDC_BUILD_PYTHON -UDDC_BUILD_GNURADIO
	cmake --build $(BUILD) -j$(JOBS)

# The library and the command only: no test suite and none of its tools.
build-cli: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDDC_BUILD_TESTS=OFF -DDDC_BUILD_PYTHON=OFF -DDDC_BUILD_GNURADIO=OFF
	cmake --build $(BUILD) -j$(JOBS) --target ddc ddc-cli

# The demo keeps its recording in $(BUILD)/demo for `make example`.
demo: build-cli
	$(BUILD)/bin/ddc demo --dir $(BUILD)/demo --keep-input

# The README's worked example, on the demo's recording.
EXAMPLE_SIGNALS = fm:98M:32 tone:101.25M:8
example: build-cli
	@test -f $(BUILD)/demo/demo-input.sigmf-meta || $(BUILD)/bin/ddc demo --quiet --dir $(BUILD)/demo --keep-input
	$(BUILD)/bin/ddc run $(BUILD)/demo/demo-input.sigmf-meta -o out --absolute --dry-run $(EXAMPLE_SIGNALS)
	$(BUILD)/bin/ddc run $(BUILD)/demo/demo-input.sigmf-meta -o out --absolute $(EXAMPLE_SIGNALS)

# bin/ddc, the library, ddc.h, ddc.pc and the CMake package under PREFIX.
install: build-cli
	cmake --install $(BUILD) --prefix $(PREFIX)

test: test-release test-asan test-fftw test-windows test-tsan test-valgrind test-faults test-slurm test-fuzz

test-release: build
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDC_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan -j$(JOBS)
	ctest --test-dir $(BUILD)-asan -j$(JOBS) --output-on-failure

# The whole suite once more with the FFTW backend (the default is the built-in FFT).
test-fftw: deps
	cmake -S . -B $(BUILD)-fftw -DCMAKE_BUILD_TYPE=Release -DDDC_FFT=fftw
	cmake --build $(BUILD)-fftw -j$(JOBS)
	ctest --test-dir $(BUILD)-fftw -j$(JOBS) --output-on-failure -LE big

test-windows: deps
	BUILD_WIN=$(BUILD)-win BUILD_BUILTIN=$(BUILD) scripts/test-windows.sh

# Two handles on two threads, and the engine's workers, reader and writer
# (every worker count, a failing worker, cancellation, a failing output, the
# spectrum tap), under ThreadSanitizer, at the tests' small block order.
# FFTW is not instrumented; the library's lock serialises its planner.
test-tsan: deps
	cmake -S . -B $(BUILD)-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDC_SANITIZE=thread -DDDC_BUILD_CLI=OFF
	cmake --build $(BUILD)-tsan -j$(JOBS) --target ddc_abi_tests ddc_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/bin/ddc_abi_tests --gtest_filter='ExportsThreads.*'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/bin/ddc_tests --gtest_filter='Parallel.*:Kinds/ParallelRuns.*:Modes/SpectrumTaps.*:-Parallel.LibraryOrder*'

# The small end-to-end cases through the exports under memcheck: no error, no
# leak. valgrind is some 20x slower, so only inputs of one block; two at once.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
VALGRIND_FILTERS = \
  'ExportsOrder.*:ExportsSmall.*:Exports.NullArgumentsAreRefused:Exports.FreeWithoutStartClosesTheFiles:Exports.HeaderWorksFromC' \
  'ExportsOutputs.*:ExportsInputs.*:Exports.InitRefusesWhatIsNotARegularFile:Exports.EmptyInputGivesEmptyFiles-ExportsInputs.SmallestInputs:ExportsInputs.OnePairMatchesModel'
test-valgrind: build
	printf '%s\n' $(VALGRIND_FILTERS) | xargs -P2 -I{} $(VALGRIND) $(BUILD)/bin/ddc_abi_tests --gtest_brief=1 --gtest_filter={}

# Faults met through the command: a full disk, inputs and outputs it must refuse.
test-faults: build
	scripts/faults.sh $(BUILD)/bin/ddc

# ddc run --slurm on a throw-away single-host Slurm cluster (installs Debian's
# slurmctld, slurmd, slurm-client and munge when missing; needs root).
test-slurm: build
	scripts/test-slurm.sh $(BUILD)/bin/ddc

# libFuzzer on the command's job-file, SigMF and argument parsers, FUZZ_SECONDS
# each (all at once); new inputs go to the build tree, the seeds stay as they are.
FUZZ_SECONDS ?= 60
test-fuzz: deps
	cmake -S fuzz -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(BUILD)-fuzz -j$(JOBS)
	mkdir -p $(BUILD)-fuzz/work
	cd $(BUILD)-fuzz/work && printf '%s\n' job sigmf args | xargs -P3 -I{} sh -c \
	  'mkdir -p ../new-{} && ../fuzz_{} -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	   -dict=$(CURDIR)/fuzz/dict/{}.dict -artifact_prefix=../crash-{}- -print_final_stats=1 \
	   ../new-{} $(CURDIR)/fuzz/corpus/{} > ../fuzz-{}.log 2>&1 || { tail -40 ../fuzz-{}.log; exit 1; }; \
	   grep -h "stat::number_of_executed_units" ../fuzz-{}.log | sed "s/^/fuzz_{}: /"'

bench: deps
	bench/run.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fftw $(BUILD)-win $(BUILD)-tsan $(BUILD)-fuzz
