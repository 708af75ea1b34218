# Quick start: `make demo` (REPO=path for another repository) and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= python3
REPO ?= examples/shop

.PHONY: setup configure build bench demo test clean

setup:
	@bash scripts/setup.sh

configure: setup
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$$(command -v $(PYTHON)); fi

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The benchmarks (bench/), which `build` leaves out.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bench

demo: build
	@PYTHONPATH=$(BUILD)/python $(PYTHON) examples/demo.py $(REPO)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
