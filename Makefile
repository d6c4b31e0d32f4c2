# Entry points: make run, make test, make build, make bench.
SHELL := /bin/bash
JOBS  ?= $(shell nproc)
CMAKE_GEN := -G Ninja

.PHONY: setup build build-dev build-asan build-clang run test bench fuzz clean windows

setup:
	@bash scripts/setup.sh

build: setup
	@cmake -S . -B build $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DQUILLOMAR_RELEASE=ON -DQUILLOMAR_TESTS=OFF >/dev/null
	@cmake --build build -j $(JOBS) --target quillomar

build-dev: setup
	@cmake -S . -B build-dev $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLOMAR_RELEASE=OFF >/dev/null
	@cmake --build build-dev -j $(JOBS)

# Unit and end-to-end tests again under AddressSanitizer and UBSan.
build-asan: setup
	@cmake -S . -B build-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DQUILLOMAR_SANITIZE=ON >/dev/null
	@cmake --build build-asan -j $(JOBS) --target quillomar_tests

# Clang checks the lock annotations; a guarded member used without its lock
# fails this build.
build-clang: setup
	@CC=clang CXX=clang++ cmake -S . -B build-clang $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DQUILLOMAR_RELEASE=OFF >/dev/null
	@cmake --build build-clang -j $(JOBS)

run: build
	@./build/quillomar

test: build build-dev build-asan build-clang
	@bash scripts/test.sh

bench: build
	@bash bench/run.sh

fuzz: setup
	@bash scripts/fuzz.sh

# The Windows program, cross-built with mingw-w64: dist/windows/ and dist/*.
windows:
	@bash scripts/windows/build.sh

clean:
	rm -rf build build-dev build-asan build-clang build-fuzz build-windows dist
