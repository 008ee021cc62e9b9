# Front end over CMake. The targets that need Debian packages install them first (as root).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build deps test-deps demo-deps demo test run bench fuzz soak windows install package clean

all: build

deps:
	./scripts/install-deps.sh build

test-deps:
	./scripts/install-deps.sh build test windows

# The demo needs the Linux test tools, not the Windows toolchain.
demo-deps:
	./scripts/install-deps.sh build test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 900

run: build
	./$(BUILD)/pktraise $(ARGS)

demo: demo-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/demo.sh $(BUILD)

windows:
	./scripts/install-deps.sh windows
	./scripts/build-windows.sh $(BUILD)-windows

bench:
	./scripts/install-deps.sh build test bench
	./scripts/bench.sh $(BUILD)

fuzz:
	./scripts/install-deps.sh build fuzz
	./scripts/fuzz.sh $(BUILD)-fuzz

soak: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	./scripts/soak.sh $(BUILD)

# PREFIX is where the files belong; DESTDIR (empty by default) is a staging root prepended to it.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(BUILD)-windows $(BUILD)-fuzz
