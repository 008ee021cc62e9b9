# Front end over CMake. Every target that builds first installs the Debian packages it needs (as
# root; see deps/), then configures: configuring an existing tree is cheap, and doing it each time
# picks up tools that a target has just installed. Each recipe runs its steps in order, so
# `make -j` is safe; targets themselves never run side by side on the one build tree.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build demo test run bench fuzz soak windows install uninstall package clean
.NOTPARALLEL:

# $(call build_with,PACKAGE GROUPS,EXTRA CMAKE FLAGS)
define build_with
	./scripts/install-deps.sh $(1)
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(2) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
endef

all: build

build:
	$(call build_with,build,-DPKTRAISE_STRICT_TESTS=OFF)

# Under make test a test area whose tools are missing fails rather than skips.
test:
	$(call build_with,build test windows,-DPKTRAISE_STRICT_TESTS=ON)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The demo needs the Linux test tools, not the Windows toolchain.
demo:
	$(call build_with,build test,-DPKTRAISE_STRICT_TESTS=OFF)
	./scripts/demo.sh $(BUILD)

run: build
	./$(BUILD)/pktraise $(ARGS)

windows:
	./scripts/install-deps.sh windows
	./scripts/build-windows.sh $(BUILD)-windows

bench:
	$(call build_with,build test bench,-DPKTRAISE_STRICT_TESTS=OFF)
	./scripts/bench.sh $(BUILD)

fuzz:
	./scripts/install-deps.sh build fuzz
	./scripts/fuzz.sh $(BUILD)-fuzz

soak:
	$(call build_with,build test,-DPKTRAISE_STRICT_TESTS=OFF)
	./scripts/soak.sh $(BUILD)

# PREFIX is where the files belong; DESTDIR (empty by default) is a staging root prepended to it.
# An install without DESTDIR is recorded in the build tree, from which make uninstall removes it.
install: build
	DESTDIR="$(DESTDIR)" ./scripts/install.sh $(BUILD) "$(PREFIX)"

uninstall:
	./scripts/uninstall.sh $(BUILD) "$(PREFIX)"

package: build
	./scripts/install-deps.sh package
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-windows $(BUILD)-fuzz
