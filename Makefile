# The commands of the README: `make test`, `make run`, `make install`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test run bench install clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@echo "ftp-pemo: the application window does not exist yet; only the libraries, the application state and its dialogs, and their tests exist." >&2
	@exit 1

bench: build
	@scripts/run-benchmarks $(BUILD)

# Into ~/.local (PREFIX), with the .desktop file that opens ftp-pemo:// links.
install: build
	@scripts/install-desktop $(BUILD)

clean:
	@rm -rf $(BUILD)
