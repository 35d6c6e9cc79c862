# Entry points; each installs what it needs first (scripts/install-deps is idempotent).
# One optimised build (Release) serves the tests, the demo, the benchmarks, the install and the
# packages; warnings are errors in every build made from here.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=

.PHONY: deps configure build test test-asan test-tsan demo bench fuzz fuzz-smoke install package clean

deps:
	./scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARROWVALE_WERROR=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer. LeakSanitizer's
# table of suppressions used would follow a command's last line on standard error, where the tests
# read it, so it is not printed.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMARROWVALE_WERROR=ON \
	  -DMARROWVALE_SANITIZE=ON -DMARROWVALE_BENCH=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Under ThreadSanitizer: one World shared by several threads, and stravik-view (an I/O thread and
# its workers) served to the tests that talk to it; only what those tests need is built. The
# server inherits TSAN_OPTIONS, so a race in it ends it and fails the test that saw it.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROWVALE_WERROR=ON \
	  -DMARROWVALE_TSAN=ON -DMARROWVALE_BENCH=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_tests view_server_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_BUILD)/tests/thread_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  $(TSAN_BUILD)/tests/view_server_tests

# The commands, their man pages and bash completions, the libraries, headers and CMake package
# under $(PREFIX) (staged under $(DESTDIR) when given).
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# Debian packages in $(BUILD)/: stravik (the commands), stravik-dev (the C++ libraries),
# libmarrowvale0 (the C library), libmarrowvale-dev (its header and pkg-config file) and
# python3-stravik (the Python package).
package: build
	cd $(BUILD) && cpack --config CPackConfig.cmake

# Generates a small synthetic world once (demo/world), bakes 64 landblocks of it and shows the output.
demo: build
	./scripts/demo $(BUILD)

# Full synthetic world (65,025 landblocks, real-install archive sizes; cached under bench/data/):
# bake in both modes against the I/O floor, then the micro-benchmarks.
bench: build
	./scripts/bench-full $(BUILD)

# libFuzzer targets (clang 16, ASan and UBSan), each run for FUZZ_SECONDS one after another from
# seeds the project's own encoders write; the corpus each grows is kept in fuzz/corpus-run/.
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz: deps
	CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARROWVALE_WERROR=ON \
	  -DMARROWVALE_FUZZ=ON -DMARROWVALE_TESTS=OFF -DMARROWVALE_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	./fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# CI's pass: every target briefly, so that the whole CI run stays well within its time budget.
fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=15

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
