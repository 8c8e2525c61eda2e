# Thin wrapper over CMake. `make run` builds the programs and runs the whole
# job on the bundled sample; `make test` builds and runs every test;
# `make install PREFIX=~/.local` puts the programs on a PATH.
BUILD ?= build
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS := $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all programs build run test sanitize fuzz bench install clean

all: build

PREFIX ?= /usr/local
PROGRAMS := pixchain_program cutline_program pixthresh_program pixdraw_program pixplot_program pixedge_program

# What running needs: the programs, without GoogleTest.
programs:
	cmake -S . -B $(BUILD) $(GENERATOR) -DPIXCHAIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS)

build:
	cmake -S . -B $(BUILD) $(GENERATOR) -DPIXCHAIN_TESTS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: programs
	./scripts/run-sample $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

sanitize:
	$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DPIXCHAIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

fuzz:
	./fuzz/run $(or $(SECONDS),60)

bench:
	./bench/run

# The programs, their man pages and the library under PREFIX (bin/, share/man/, lib/, include/).
install:
	cmake -S . -B $(BUILD) $(GENERATOR) -DPIXCHAIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf build build-* out
