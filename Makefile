# Front end over CMake. `make test` and `make demo` install the Debian packages they need.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build deps test-deps demo test run clean

all: build

deps:
	./scripts/install-deps.sh build

test-deps:
	./scripts/install-deps.sh build test

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: test-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

run: build
	./$(BUILD)/pktraise $(ARGS)

clean:
	rm -rf $(BUILD)
