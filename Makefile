# The two set-up commands: `make run` and `make test`. Each installs what is missing,
# configures and builds, then runs the main job or the whole suite.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test test-fast test-asan build build-asan deps bench bench-cost format clean package install fuzz man

# The tray app where there is a display; in a bare terminal, the live table instead.
run: build
	@if [ -n "$${DISPLAY:-}$${WAYLAND_DISPLAY:-}" ]; then \
		$(BUILD)/src/App/quillmar; \
	else \
		echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): showing quillmarctl watch instead."; \
		$(BUILD)/src/cli/quillmarctl watch; \
	fi

# The whole suite twice: a normal build, then under AddressSanitizer and UBSan.
test: test-fast test-asan

test-fast: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	@cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
		LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j $(JOBS)

deps:
	@scripts/install-deps

build: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: deps
	@[ -f $(ASAN_BUILD)/build.ninja ] || cmake -S . -B $(ASAN_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Debug -DQUILLMAR_SANITIZE=ON -DQUILLMAR_BUILD_BENCH=OFF \
		$(CMAKE_ARGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# A .deb of the app and quillmarctl, in build/.
package: build
	@cd $(BUILD) && cpack -G DEB

install: build
	@cmake --install $(BUILD)

# The manual pages, rendered: man -l $(BUILD)/packaging/man/quillmarctl.1.gz
man: deps
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD) --target quillmar_man_pages
	@ls $(BUILD)/packaging/man/*.gz

# Every libFuzzer target for FUZZ_SECONDS each (clang, ASan and UBSan, in FUZZ_BUILD); not
# part of `test`. Prints executions and crashes per target.
fuzz: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" JOBS=$(JOBS) \
		fuzz/run

bench: build
	@$(BUILD)/bench/bench_scan

# The app's cycle and quillmarctl against ss and curl at 10, 100 and 1,000 servers, with the
# targets, in namespaces of its own (as root); BENCH_ARGS= to pass e.g. --sizes 100 --no-app.
bench-cost: build
	@$(BUILD)/bench/bench_cost $(BENCH_ARGS)

format:
	@clang-format -i $$(git ls-files '*.h' '*.cpp' '*.c')

clean:
	@rm -rf $(BUILD) $(ASAN_BUILD)

# PNGs of the interface, rendered offscreen from fixture stores, in $(BUILD)/screenshots/.
.PHONY: screenshots
screenshots: build
	@QT_QPA_PLATFORM=offscreen $(BUILD)/src/Views/quillmar_screenshots $(BUILD)/screenshots
