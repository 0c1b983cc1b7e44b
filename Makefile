# Thin wrapper over CMake: the commands a user types.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
SANITIZE ?=
WERROR ?= OFF
JOBS ?= 2

FUZZ_SECONDS ?= 60
SOAK_SECONDS ?= 600
CHAOS_SECONDS ?= 60
PANEL_SCREENSHOT ?=

.PHONY: setup configure build server run demo test test-browser bench test-asan test-tsan fuzz soak chaos package test-package test-machine build-arm64 package-arm64 clean format format-check

setup:
	./scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	      -DTILTOR_SANITIZE=$(SANITIZE) -DTILTOR_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# The server alone (and the display exerciser): no tests, a few minutes instead of ten.
server: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target tiltor_server display_exerciser

# Runs the server on the shipped example machine (simulated board, pin lines silenced);
# ARGS are its options, e.g. make run ARGS="--lisy-port=6000 --panel-port=8080".
ARGS ?=
run: server
	cd examples && TILTOR_GPIO_LOG=0 ../$(BUILD_DIR)/tiltor_server $(ARGS)

# The example game on the simulated board, with the browser panel to play it by clicking.
demo: server
	./examples/game/demo.sh $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j$(JOBS)

# The house style (.clang-format): `make format` applies it, `make format-check` (CI) fails on
# each file that differs, and on an include that goes round the library's front door.
format:
	./scripts/format.sh

format-check:
	./scripts/format.sh check
	./scripts/check-front-door.sh

test-asan:
	$(MAKE) test BUILD_DIR=build-asan BUILD_TYPE=Debug SANITIZE=address,undefined

test-tsan:
	$(MAKE) test BUILD_DIR=build-tsan BUILD_TYPE=Debug SANITIZE=thread

# The panel in headless Chromium (Selenium); PANEL_SCREENSHOT=docs/panel.png renews the picture.
test-browser: build
	./scripts/setup.sh browser
	TILTOR_SERVER=$(BUILD_DIR)/tiltor_server TILTOR_SCREENSHOT=$(PANEL_SCREENSHOT) \
	    /usr/bin/python3 tests/browser/panel_test.py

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

# Hostile peers (slowloris, idle floods, pings never read, connect-and-close cycles, a stalled
# panel) against the real server for CHAOS_SECONDS, a game commanding meanwhile; BENCH figures.
chaos: build
	$(BUILD_DIR)/tests/tiltor_chaos $(CHAOS_SECONDS)

# The Debian package of this machine's architecture (every board compiled in).
package:
	./scripts/setup.sh && ./scripts/setup.sh package
	cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	      -DBUILD_TESTING=OFF -DTILTOR_WERROR=$(WERROR)
	cmake --build build-package -j$(JOBS)
	cd build-package && cpack
	@ls build-package/tiltor_*.deb

# Installs the package on this machine (root), checks it and removes it again.
test-package: package
	./packaging/test_package.sh $$(ls -t build-package/tiltor_*.deb | head -1)

# The package on a booted Debian 12 under QEMU, with a kernel model of the Pi's pins and
# expanders (root; about 10 minutes, the disk image cached in /var/cache/tiltor-test-machine).
# DEB is the package to try, by default the newest in build/ (.ci/run's package step).
# TILTOR_MACHINE_SCENARIOS chooses scenarios (tests/machine_vm/run.sh).
DEB ?= $(shell ls -t build/tiltor_*.deb 2>/dev/null | head -1)
test-machine:
	./scripts/setup.sh machine
	@[ -n "$(DEB)" ] || { echo "no package: make package, or DEB=path/to/tiltor.deb"; exit 1; }
	./tests/machine_vm/run.sh $(DEB)

# Cross-builds for arm64 (needs scripts/setup-arm64.sh, which it runs); package-arm64 also runs
# the tests under qemu-user and packages the arm64 .deb.
build-arm64:
	./scripts/setup-arm64.sh
	cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
	      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DTILTOR_WERROR=$(WERROR)
	cmake --build build-arm64 -j$(JOBS)

package-arm64: build-arm64
	cd build-arm64 && ctest --output-on-failure -j$(JOBS)
	cd build-arm64 && cpack
	@ls build-arm64/tiltor_*_arm64.deb

clean:
	rm -rf build build-asan build-tsan build-release build-fuzz build-package build-arm64
