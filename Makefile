# Entry points of the README. Each does its own set-up on a fresh Debian machine.
#
# Two kinds of build tree, each configured one way only, so that switching
# between targets never reconfigures and recompiles:
#   $(BUILD)       the library, the command and the Python module (make build,
#                  demo, example, install): only the build's packages.
#   $(BUILD)-test  the same with the test suite, warnings as errors (make
#                  test-release, test-valgrind, test-faults, test-slurm, and the
#                  Linux side of test-windows); $(BUILD)-asan, -fftw, -tsan,
#                  -win and -fuzz for the other suites.
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
# The test trees' compilers: one more than the cores, to keep them busy while
# one job waits on the disk or ccache.
BUILD_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
BUILD  ?= build
TBUILD ?= $(BUILD)-test
PREFIX ?= /usr/local
PYTHON ?= /usr/bin/python3
# Warnings are errors in every test build (CI); a user's build only warns.
WERROR ?= ON
# 1: make test also checks the formatting (make format-check).
FORMAT_CHECK ?= 1
# Every suite runs in one locale, whatever the caller's (the tests pin it too).
export LC_ALL := C.UTF-8

BUILD_CONFIG = -DCMAKE_BUILD_TYPE=Release -DDDC_BUILD_TESTS=OFF -DDDC_BUILD_CLI=ON -DDDC_BUILD_PYTHON=ON -DDDC_BUILD_GNURADIO=OFF \
  -DDDC_WERROR=OFF
TEST_CONFIG  = -DCMAKE_BUILD_TYPE=Release -DDDC_BUILD_TESTS=ON -DDDC_BUILD_CLI=ON -DDDC_FFT=builtin \
  -DDDC_WERROR=$(WERROR) $(UNITY_CONFIG) -DDDC_TEST_OPTIMIZE=$(TEST_OPTIMIZE) $(CCACHE_LAUNCHER)
# The test programs and the command's rooms of every test tree as unity
# builds (cmake/unity.cmake): about half their compile time. UNITY=OFF
# builds them one file at a time.
UNITY ?= ON
UNITY_CONFIG = -DDDC_UNITY_BUILD=$(UNITY)
# The release trees' test programs at -O2 (the library keeps -O3): a third
# less of their compile time, the same results.
TEST_OPTIMIZE ?= -O2

# The test trees are Ninja trees (less overhead than Makefiles on few cores);
# a tree configured before with another generator keeps its own.
GENERATOR ?= Ninja
generator = $(if $(wildcard $(1)/CMakeCache.txt),,-G "$(GENERATOR)")
# The sanitizers' trees: -O1 and line tables only, half the compile time of
# -O2 -g, and the reports still name every function, file and line.
SAN_CONFIG = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
# The release and FFTW trees differ only in the spectral layer: through one
# ccache (in the build area, so a fresh clone starts empty) the FFTW tree
# compiles only what the backend changes. Paths are hashed relative to the
# source tree, so both trees' objects match. (make deps installs ccache
# before either tree is built.)
CCACHE ?= ccache
CCACHE_LAUNCHER = -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE)

.PHONY: all deps deps-build build build-tree demo example install test test-suites test-build test-release test-asan \
  test-fftw test-windows test-tsan test-valgrind test-faults test-slurm test-fuzz format-check bench clean

all: build

deps:
	@scripts/install-deps.sh all

deps-build:
	@scripts/install-deps.sh build

# The library, the command (build/bin/ddc) and the Python module (build/python).
build: deps-build
	@$(MAKE) --no-print-directory build-tree

# The same without installing packages (make install runs it as the user).
build-tree:
	cmake -S . -B $(BUILD) $(BUILD_CONFIG)
	cmake --build $(BUILD) -j$(JOBS)

# The demo keeps its recording in $(BUILD)/demo for `make example`.
demo: build
	$(BUILD)/bin/ddc demo --dir $(BUILD)/demo --keep-input

# The README's worked example, on the demo's recording.
EXAMPLE_SIGNALS = fm:98M:32 tone:101.25M:8
example: build
	@test -f $(BUILD)/demo/demo-input.sigmf-meta || $(BUILD)/bin/ddc demo --quiet --dir $(BUILD)/demo --keep-input
	$(BUILD)/bin/ddc run $(BUILD)/demo/demo-input.sigmf-meta -o out --absolute --dry-run $(EXAMPLE_SIGNALS)
	$(BUILD)/bin/ddc run $(BUILD)/demo/demo-input.sigmf-meta -o out --absolute $(EXAMPLE_SIGNALS)

# bin/ddc, the library, ddc.h, ddc.pc, the CMake package and the Python
# package under PREFIX. Under sudo the tree is built as the user who called
# sudo (nothing compiled as root in the user's tree); only the copy runs as root.
PYTHON_DIR = $(shell $(PYTHON) scripts/python-site.py $(PREFIX) 2>/dev/null)
install: deps-build
	@if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_USER:-}" ] && [ "$$SUDO_USER" != root ]; then \
	  echo "make install: building as $$SUDO_USER first"; \
	  runuser -u "$$SUDO_USER" -- $(MAKE) --no-print-directory build-tree BUILD='$(BUILD)' JOBS='$(JOBS)' \
	    BUILD_CONFIG='$(BUILD_CONFIG) -DDDC_PYTHON_INSTALL_DIR=$(PYTHON_DIR)'; \
	else \
	  $(MAKE) --no-print-directory build-tree BUILD_CONFIG='$(BUILD_CONFIG) -DDDC_PYTHON_INSTALL_DIR=$(PYTHON_DIR)'; \
	fi
	cmake --install $(BUILD) --prefix $(PREFIX)
	@if [ -n "$${SUDO_USER:-}" ]; then chown "$$SUDO_USER": $(BUILD)/install_manifest.txt 2>/dev/null || true; fi
	@$(PYTHON) -c 'import sys; sys.exit("$(PYTHON_DIR)" not in sys.path)' 2>/dev/null || \
	  echo "make install: the Python package is in $(PYTHON_DIR): PYTHONPATH=$(PYTHON_DIR) python3 -c 'import ddc'"

# Suites joined by '+' run at the same time: the faults and the Slurm cluster
# mostly wait on the command and the daemons, beside valgrind's computing;
# ThreadSanitizer's two-handle test runs one handle at a time for half its
# length and the Windows comparisons run one program at a time, so each
# fills the core the other leaves idle.
TEST_SUITES = test-release test-asan test-fftw test-windows+test-tsan test-valgrind+test-faults+test-slurm test-fuzz
ifeq ($(FORMAT_CHECK),1)
TEST_SUITES := format-check $(TEST_SUITES)
endif
SUITE_TARGETS = $(subst +, ,$(TEST_SUITES))
test:
	@MAKE='$(MAKE)' SHARED_PREREQS='deps test-build' scripts/run-suites.sh $(TEST_SUITES)

# No suite reads FFTW wisdom that `ddc tune` saved in the caller's home.
$(SUITE_TARGETS) test-build: export XDG_CONFIG_HOME := $(CURDIR)/$(TBUILD)/test-config
$(SUITE_TARGETS) test-build: export CCACHE_DIR := $(CURDIR)/$(BUILD)-ccache
$(SUITE_TARGETS) test-build: export CCACHE_BASEDIR := $(CURDIR)
$(SUITE_TARGETS) test-build: export CCACHE_MAXSIZE := 4G
# The FFTW tree's command lines differ from the release tree's (the backend's
# definition), so a lookup by command line never hits: only the preprocessed
# text is compared.
$(SUITE_TARGETS) test-build: export CCACHE_NODIRECT := true

# What make test runs, in order (scripts/run-suites.sh times each).
test-suites:
	@echo $(TEST_SUITES)

# The tree the release suite, valgrind, the faults, Slurm and the Windows
# comparison share: built once.
test-build: deps
	cmake -S . -B $(TBUILD) $(call generator,$(TBUILD)) $(TEST_CONFIG)
	cmake --build $(TBUILD) -j$(BUILD_JOBS)

test-release: test-build
	ctest --test-dir $(TBUILD) -j$(JOBS) --output-on-failure

# Tests labelled big (a recording past 4 GiB and the like) run in the release
# suite only. So do ASAN_SKIP's: whole-size byte-identity and model
# comparisons over several 2^23-sample blocks (minutes each under the
# sanitizers), whose code paths the sanitizers also run at the small block
# orders and in the smaller whole-size cases (the output hashes, the exports).
# So do the transform's float64 comparisons at 2^24 (those at 2^23 and the
# longest row pass's stay). Three of the survey's tests on its 3.2 s scene
# (half a minute each there) repeat, for the sanitizers, what its detection
# test runs: the same scene as cu8, the page in a browser, the job it writes
# converted. And the output hashes' second run with the SSE2 forms pinned
# (the first run stays): the SSE2 transform, kernels and conversions run
# under the sanitizers in their own tests against the scalar forms.
ASAN_SKIP = ^(output_hashes_sse2|EveryOrder/(Complex|Real)Orders\..*/24|Survey\.(TheSameRecordingAsCu8GivesTheSameDetections|ThePageLoadsInABrowserAndShowsPictureAndTable|ItsJobConvertsOneChannelPerDetection)|SegmentsByHand\.JoinedPartsAreTheWholeRunsBytes|EndToEnd\.EveryWorkerCountGivesTheExportsFiles|EdgeBlocks\.(Real)?TonesToTheEndsMatchTheModel|Formats\.EveryFormatGivesTheBytesOfItsInt16Form|Exports\.(Real)?EndToEndMatchesModel|ExportsThreads\.TwoHandlesAtOnceMatchOneAfterTheOther|Parallel\.LibraryOrderOnWorkersGivesTheInlineBytes)$$
test-asan: deps
	cmake -S . -B $(BUILD)-asan $(call generator,$(BUILD)-asan) $(SAN_CONFIG) -DDDC_SANITIZE=address,undefined \
	  -DDDC_WERROR=$(WERROR) $(UNITY_CONFIG)
	cmake --build $(BUILD)-asan -j$(BUILD_JOBS)
	ctest --test-dir $(BUILD)-asan -j$(JOBS) --output-on-failure -LE big -E '$(ASAN_SKIP)'

# The whole suite once more with the FFTW backend (the default is the built-in FFT).
test-fftw: deps
	cmake -S . -B $(BUILD)-fftw $(call generator,$(BUILD)-fftw) $(TEST_CONFIG) -DDDC_FFT=fftw
	cmake --build $(BUILD)-fftw -j$(BUILD_JOBS)
	ctest --test-dir $(BUILD)-fftw -j$(JOBS) --output-on-failure -LE big

# Under Wine the four whole-size model comparisons (order 23, several blocks,
# a float64 model in the test: 110 of its 260 test seconds) are left to
# the release and FFTW suites: the same code runs under Wine at the small
# block orders, and the script then compares the DLL's and ddc.exe's output
# over recordings of several whole blocks with the Linux build's.
WINE_SKIP = ^(EdgeBlocks\.(Real)?TonesToTheEndsMatchTheModel|Exports\.(Real)?EndToEndMatchesModel)$$
test-windows: test-build
	BUILD_WIN=$(BUILD)-win BUILD_BUILTIN=$(TBUILD) DDC_WERROR=$(WERROR) DDC_UNITY_BUILD=$(UNITY) JOBS=$(JOBS) \
	  DDC_TEST_OPTIMIZE=$(TEST_OPTIMIZE) GENERATOR=$(GENERATOR) \
	  CTEST_EXCLUDE='$(WINE_SKIP)' scripts/test-windows.sh

# Two handles on two threads, and the engine's workers, reader and writer
# (every worker count, a failing worker, cancellation, a failing output, the
# spectrum tap), under ThreadSanitizer, at the tests' small block order.
# FFTW is not instrumented; the library's lock serialises its planner.
test-tsan: deps
	cmake -S . -B $(BUILD)-tsan $(call generator,$(BUILD)-tsan) $(SAN_CONFIG) -DDDC_SANITIZE=thread -DDDC_BUILD_CLI=OFF \
	  -DDDC_WERROR=$(WERROR) $(UNITY_CONFIG)
	cmake --build $(BUILD)-tsan -j$(BUILD_JOBS) --target ddc_abi_tests ddc_thread_tests
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/bin/ddc_abi_tests --gtest_filter='ExportsThreads.*'
	TSAN_OPTIONS=halt_on_error=1 $(BUILD)-tsan/bin/ddc_thread_tests --gtest_filter='Parallel.*:Kinds/ParallelRuns.*:Modes/SpectrumTaps.*:-Parallel.LibraryOrder*'

# The small end-to-end cases through the exports under memcheck: no error, no
# leak. valgrind is some 20x slower, so only inputs of one block; two at once.
VALGRIND = valgrind -q --error-exitcode=1 --leak-check=full \
  --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible
# Two halves of about the same time. The refused outputs and the calling
# orders (a whole transform per Start, over a minute each here) are left to
# the ASan suite, whose LeakSanitizer checks the same paths for leaks.
VALGRIND_FILTERS = \
  'ExportsOrder.*:ExportsSmall.*:Exports.NullArgumentsAreRefused:Exports.FreeWithoutStartClosesTheFiles:Exports.HeaderWorksFromC:ExportsOutputs.*:Exports.EmptyInputGivesEmptyFiles-ExportsOutputs.UncreatableOutputsAreRefused:ExportsOrder.EveryOrderHasADefinedResult' \
  'ExportsInputs.*:Exports.InitRefusesWhatIsNotARegularFile-ExportsInputs.SmallestInputs:ExportsInputs.OnePairMatchesModel'
test-valgrind: test-build
	printf '%s\n' $(VALGRIND_FILTERS) | xargs -P2 -I{} $(VALGRIND) $(TBUILD)/bin/ddc_abi_tests --gtest_brief=1 --gtest_filter={}

# Faults met through the command: a full disk, inputs and outputs it must refuse.
test-faults: test-build
	scripts/faults.sh $(TBUILD)/bin/ddc

# ddc run --slurm on a throw-away single-host Slurm cluster (installs Debian's
# slurmctld, slurmd, slurm-client and munge when missing; needs root).
test-slurm: test-build
	scripts/test-slurm.sh $(TBUILD)/bin/ddc

# libFuzzer on the command's job-file, SigMF and argument parsers, FUZZ_SECONDS
# each (all at once); new inputs go to the build tree, the seeds stay as they are.
FUZZ_SECONDS ?= 60
test-fuzz: deps
	cmake -S fuzz -B $(BUILD)-fuzz $(call generator,$(BUILD)-fuzz) $(SAN_CONFIG) -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DDDC_WERROR=$(WERROR) $(UNITY_CONFIG)
	cmake --build $(BUILD)-fuzz -j$(BUILD_JOBS)
	mkdir -p $(BUILD)-fuzz/work
	cd $(BUILD)-fuzz/work && printf '%s\n' job sigmf args | xargs -P3 -I{} sh -c \
	  'mkdir -p ../new-{} && ../fuzz_{} -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	   -dict=$(CURDIR)/fuzz/dict/{}.dict -artifact_prefix=../crash-{}- -print_final_stats=1 \
	   ../new-{} $(CURDIR)/fuzz/corpus/{} > ../fuzz-{}.log 2>&1 || { tail -40 ../fuzz-{}.log; exit 1; }; \
	   grep -h "stat::number_of_executed_units" ../fuzz-{}.log | sed "s/^/fuzz_{}: /"'

# Every C and C++ file against .clang-format (clang-format 14); changes nothing.
format-check:
	@scripts/install-deps.sh build clang-format-14
	scripts/format-check.sh

bench: deps
	bench/run.sh

clean:
	rm -rf $(BUILD) $(TBUILD) $(BUILD)-asan $(BUILD)-fftw $(BUILD)-win $(BUILD)-tsan $(BUILD)-fuzz $(BUILD)-ccache
