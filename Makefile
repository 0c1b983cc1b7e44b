# Thin wrapper over CMake: the commands a user types.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE ?=
WERROR ?= OFF
JOBS ?= 2

FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600

.PHONY: setup build run test bench test-asan test-tsan fuzz soak clean

setup:
	./scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	      -DTILTOR_SANITIZE=$(SANITIZE) -DTILTOR_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Runs the server on the shipped example machine (simulated board, pin lines silenced).
run: build
	cd examples && TILTOR_GPIO_LOG=0 ../$(BUILD_DIR)/tiltor_server

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

test-asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug SANITIZE=address,undefined

test-tsan:
	$(MAKE) test BUILD_DIR=build-tsan BUILD_TYPE=Debug SANITIZE=thread

bench:
	$(MAKE) build BUILD_DIR=build-release BUILD_TYPE=Release
	./bench/run_all.sh build-release

# Every fuzz target for FUZZ_SECONDS, from its seed corpus in fuzz/corpus/.
fuzz:
	./scripts/setup.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DTILTOR_FUZZ=ON \
	      -DBUILD_TESTING=OFF -DTILTOR_WERROR=$(WERROR)
	cmake --build build-fuzz -j$(JOBS) --target fuzz_targets
	./fuzz/run.sh build-fuzz $(FUZZ_SECONDS)

# The real server under mixed load and faults for SOAK_SECONDS; prints BENCH figures.
soak: build
	$(BUILD_DIR)/tests/tiltor_soak $(SOAK_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz
