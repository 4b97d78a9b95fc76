# Kalvex: the two commands of the README, and the rest of the workflow.
BUILD       ?= build
JOBS        ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 20

.PHONY: all deps build run test bench test-sanitize fuzz install screenshot clean test-cluster

all: build

deps:
	scripts/install-deps

# The build reconfigures when CMAKE_FLAGS differ from the ones it was configured with: the
# stamp's text is rewritten, and so made newer, only when they change.
FLAGS_STAMP := $(BUILD)/cmake-flags.txt
ifneq ($(filter-out clean,$(MAKECMDGOALS)),$(if $(MAKECMDGOALS),,x))
$(shell mkdir -p $(BUILD); [ -f $(FLAGS_STAMP) ] && [ "$$(cat $(FLAGS_STAMP))" = "$(CMAKE_FLAGS)" ] || \
  printf '%s' "$(CMAKE_FLAGS)" > $(FLAGS_STAMP))
endif

$(BUILD)/build.ninja: $(FLAGS_STAMP) | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	scripts/run-demo $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	scripts/run-bench $(BUILD)

# ASan+UBSan over every test, then ThreadSanitizer over the engine's tests.
test-sanitize: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVEX_BUILD_BENCH=OFF \
	  "-DKALVEX_SANITIZE=address;undefined"
	cmake --build $(BUILD)-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)-asan --output-on-failure -j $(JOBS) --timeout 900
	cmake -S . -B $(BUILD)-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVEX_BUILD_BENCH=OFF \
	  -DKALVEX_BUILD_UI=OFF -DKALVEX_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) \
	  --timeout 900 -L engine

# kalvex-bench-mpi over three test hosts of this machine (network, UTS and mount namespaces, each
# with its own sshd), made and removed by the test: exact runs, and faults that end within a
# bound. Needs root; it says so and passes without it.
test-cluster: build
	python3 mpi/kalvex_cluster_test.py $(BUILD)/mpi/kalvex-bench-mpi $(BUILD)/cli/kalvex-bench

# The libFuzzer targets, FUZZ_SECONDS each.
fuzz: deps
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DKALVEX_BUILD_FUZZ=ON -DKALVEX_BUILD_TESTS=OFF -DKALVEX_BUILD_BENCH=OFF -DKALVEX_BUILD_UI=OFF
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	scripts/run-fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

# Release binaries are installed stripped; the build tree keeps its debug information.
install: build
	cmake --install $(BUILD) --strip $(if $(PREFIX),--prefix $(PREFIX))

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz

screenshot: build
	scripts/screenshot $(BUILD) out

# The Windows build: cross-compiled with mingw-w64, GMP built from Debian's source package.
WINBUILD ?= build-windows
.PHONY: windows-deps windows test-windows run-windows screenshot-windows package deb windows-packages test-package
windows-deps:
	scripts/install-deps --windows
	scripts/build-gmp-mingw $(CURDIR)/$(WINBUILD)/gmp
	scripts/build-sqlite-mingw $(CURDIR)/$(WINBUILD)/sqlite

windows: windows-deps
	cmake -S . -B $(WINBUILD)/cmake -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DGMP_ROOT=$(CURDIR)/$(WINBUILD)/gmp -DSQLITE_ROOT=$(CURDIR)/$(WINBUILD)/sqlite
	cmake --build $(WINBUILD)/cmake -j $(JOBS)

test-windows: windows
	scripts/wine-session ctest --test-dir $(WINBUILD)/cmake --output-on-failure -j 2 --timeout 600 --repeat until-pass:2

run-windows: windows
	scripts/wine-session scripts/wine-run $(WINBUILD)/cmake/ui/Kalvex.exe

screenshot-windows: windows
	scripts/wine-session scripts/screenshot-windows $(WINBUILD)/cmake out
	scripts/wine-session scripts/screenshot-windows $(WINBUILD)/cmake out 144

# The packages, into out/packages: the Debian packages (checked by lintian, which fails on an
# error), the Windows installer and the portable zip. `make deb` needs neither wine nor mingw.
package:
	rm -rf out/packages
	$(MAKE) deb windows-packages

deb: build
	mkdir -p out/packages
	rm -f out/packages/*.deb
	scripts/make-deb $(BUILD) out/packages
	lintian --fail-on error --tag-display-limit 0 out/packages/kalvex_*.deb out/packages/kalvex-mpi_*.deb \
	  out/packages/kalvex-dev_*.deb out/packages/python3-kalvex_*.deb

windows-packages: windows
	mkdir -p out/packages
	scripts/make-windows-packages $(WINBUILD)/cmake out/packages

# The packages as a user takes them: the .deb installed on this machine and removed again (as
# root), the installer under wine in a fresh prefix.
test-package: package
	scripts/test-deb out/packages
	scripts/wine-session scripts/test-windows-packages out/packages
