# Entry points of the README. Each does its own set-up on a fresh Debian machine.
JOBS  ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build

.PHONY: all deps build demo test test-release test-asan test-builtin test-windows bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	$(BUILD)/bin/ddc demo

test: test-release test-asan test-builtin test-windows

test-release: build
	ctest --test-dir $(BUILD) -j$(JOBS) --output-on-failure

test-asan: deps
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDDC_SANITIZE=address,undefined
	cmake --build $(BUILD)-asan -j$(JOBS)
	ctest --test-dir $(BUILD)-asan -j$(JOBS) --output-on-failure

test-builtin: deps
	cmake -S . -B $(BUILD)-builtin -DCMAKE_BUILD_TYPE=Release -DDDC_FFT=builtin
	cmake --build $(BUILD)-builtin -j$(JOBS)
	ctest --test-dir $(BUILD)-builtin -j$(JOBS) --output-on-failure

test-windows: deps
	BUILD_WIN=$(BUILD)-win BUILD_BUILTIN=$(BUILD)-builtin scripts/test-windows.sh

bench: deps
	bench/run.sh

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-builtin $(BUILD)-win
