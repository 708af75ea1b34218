# Quick start: `make demo` (REPO=path for another repository) and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
PYTHON ?= python3
REPO ?= examples/shop

.PHONY: setup setup-module configure configure-module module build bench demo test clean

# Everything `make test` needs: the module's build tools, libraries and grammar
# sources, and the real-code test corpus.
setup:
	@bash scripts/setup.sh

# Only what building the module needs: no test corpus.
setup-module:
	@bash scripts/setup.sh --module

CONFIGURE = if [ ! -f $(BUILD)/build.ninja ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DPython3_EXECUTABLE=$$(command -v $(PYTHON)); fi

configure-module: setup-module
	@$(CONFIGURE)

configure: setup
	@$(CONFIGURE)

# The module alone (build/python/vesk_py.abi3.so, its type stubs beside it), without the tests.
module: configure-module
	@cmake --build $(BUILD) -j $(JOBS) --target vesk_py_stubs

# Everything but the benchmarks: the module, every test program and probe.
build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The benchmarks (bench/), which `build` leaves out.
bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target bench

demo: module
	@PYTHONPATH=$(BUILD)/python $(PYTHON) examples/demo.py $(REPO)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
