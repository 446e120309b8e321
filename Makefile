# Front door of the build. CMake does the work in build/; these targets
# first install whatever Debian packages the build still lacks.

BUILD     ?= build
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=
# Warnings fail the build here and in CI; plain cmake leaves them warnings.
WERROR    ?= ON

PACKAGES := cmake g++ make pkg-config libprotobuf-dev libprotoc-dev \
            protobuf-compiler libglib2.0-dev libpcap-dev libgtest-dev \
            libgmock-dev tcpdump chromium python3-distributed libnghttp2-dev \
            zlib1g-dev python3-grpcio python3-protobuf ruby-grpc ruby-google-protobuf

.PHONY: all deps npm browser-driver duckdb-client configure build test test-standalone test-sanitize demo install clean bench fuzz

all: build

# Installs only what is missing: apt-get as root, through sudo otherwise.
deps:
	@missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

# Node.js and npm come from Debian when the machine has none: the browser
# tests drive chromium through playwright-core, and the NDJSON test reads
# the program's output with DuckDB's client, both from npm into
# node_modules folders beside their tests (not in git).
BROWSER_DRIVER := tests/browser/node_modules/playwright-core/package.json
DUCKDB_CLIENT := tests/program/duckdb/node_modules/@duckdb/node-api/package.json

npm:
	@if ! command -v npm >/dev/null; then \
	  echo "installing: nodejs npm"; \
	  if [ "$$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi; \
	  $$SUDO apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq nodejs npm; \
	fi

browser-driver: $(BROWSER_DRIVER)

$(BROWSER_DRIVER): tests/browser/package.json | npm
	cd tests/browser && npm install --no-audit --no-fund --no-package-lock --loglevel=error
	@touch $@

duckdb-client: $(DUCKDB_CLIENT)

$(DUCKDB_CLIENT): tests/program/duckdb/package.json | npm
	cd tests/program/duckdb && npm install --no-audit --no-fund --no-package-lock --loglevel=error
	@touch $@

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DANALYSER_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build browser-driver duckdb-client
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Every test binary run by itself in shuffled order, as a developer runs
# it: a case that leans on state left by another fails here.
test-standalone: build browser-driver duckdb-client
	@cd $(BUILD) && passed=0; failed=0; \
	for t in ./*_tests; do \
	  if $$t --gtest_shuffle --gtest_brief=1 >$$t.standalone.log 2>&1; then \
	    passed=$$((passed + 1)); \
	  else \
	    failed=$$((failed + 1)); echo "$$t failed on its own:"; tail -n 30 $$t.standalone.log; \
	  fi; \
	done; \
	echo "standalone: $$passed passed, $$failed failed"; [ $$failed = 0 ]

# The whole suite again under AddressSanitizer and UBSan, in build-sanitize/.
test-sanitize: deps browser-driver duckdb-client
	@cmake -S . -B $(BUILD)-sanitize -DANALYSER_SANITIZE=ON \
	  -DANALYSER_WERROR=$(WERROR) $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Optimised build in build-bench/, then the benchmarks; the output ends
# with one "RATIO name value" line per figure of that run.
bench:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) libbenchmark-dev"
	@cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DANALYSER_BENCH=ON \
	  $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-bench -j $(JOBS) --target protobuf_bench
	@$(MAKE) --no-print-directory browser-driver
	./$(BUILD)-bench/protobuf_bench

# Every libFuzzer target (fuzz/) for FUZZ_SECONDS each, built with clang,
# ASan and UBSan in build-fuzz/; fails on the first finding, whose input
# is left in build-fuzz/findings/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst fuzz/%_fuzzer.cc,%,$(wildcard fuzz/*_fuzzer.cc))

fuzz:
	@$(MAKE) --no-print-directory deps PACKAGES="$(PACKAGES) clang libclang-rt-14-dev"
	@cmake -S . -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DANALYSER_SANITIZE=ON -DANALYSER_FUZZ=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzz_targets
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t $(BUILD)-fuzz/findings || exit 1; \
	  echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	  $(BUILD)-fuzz/fuzz/$${t}_fuzzer -max_total_time=$(FUZZ_SECONDS) \
	    -close_fd_mask=3 -max_len=16384 -rss_limit_mb=2048 -print_final_stats=1 \
	    -artifact_prefix=$(BUILD)-fuzz/findings/$$t- \
	    $(BUILD)-fuzz/corpus/$$t fuzz/corpus/$$t || exit 1; \
	done

demo: build
	./$(BUILD)/analyser --config-dir examples/config --data-dir examples/config \
	  -r examples/capture.pcap -V

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
