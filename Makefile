# Top-level commands of the suite. `make run` and `make test` do all set-up on a fresh machine.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
SPOOL ?= $(CURDIR)/$(BUILD)/demo-spool
PREFIX ?= /usr/local

DEPS := cmake ninja-build ccache g++ make pkg-config \
        libgtest-dev libgmock-dev libbenchmark-dev \
        libncurses-dev libsdl2-dev libsqlite3-dev libsodium-dev libpng-dev zlib1g-dev libfreetype-dev \
        libgs-dev libtiff-dev libtiff-tools libspandsp-dev libjpeg-dev poppler-utils \
        fonts-dejavu-core console-setup-linux \
        tmux xvfb xauth imagemagick netpbm ghostscript sqlite3 procps man-db groff-base

.PHONY: deps build build-asan test run install clean

# Installs only what is missing, so a second run does nothing.
deps:
	@missing=$$(for p in $(DEPS); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  SUDO=$$( [ $$(id -u) -eq 0 ] || echo sudo ); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq $$missing; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_BENCH=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build build-asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	@scripts/run-demo "$(BUILD)/bin" "$(SPOOL)"

# The programs, their resource files, the window module and the man pages under PREFIX
# (DESTDIR is honoured for packaging).
install: build
	cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
