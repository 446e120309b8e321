# Front door of the build. CMake does the work in build/; these targets
# first install whatever Debian packages the build still lacks.

BUILD     ?= build
PREFIX    ?= /usr/local
JOBS      ?= $(shell nproc)
CMAKE_ARGS ?=

PACKAGES := cmake g++ make pkg-config libprotobuf-dev libprotoc-dev \
            protobuf-compiler libglib2.0-dev libpcap-dev libgtest-dev \
            libgmock-dev tcpdump

.PHONY: all deps configure build test test-sanitize demo install clean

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

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UBSan, in build-sanitize/.
test-sanitize: deps
	@cmake -S . -B $(BUILD)-sanitize -DANALYSER_SANITIZE=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	cd $(BUILD)-sanitize && \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: build
	./$(BUILD)/analyser --config-dir examples/config --data-dir examples/config \
	  -r examples/capture.pcap -V

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
