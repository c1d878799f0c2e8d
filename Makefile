# The commands of the README: `make test`, `make run`, `make install`, `make uninstall`.
BUILD ?= build
# The same sources built with AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)

.PHONY: deps configure build configure-sanitize build-sanitize test test-sanitize run bench install uninstall clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

configure-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DPEMO_SANITIZE=address;undefined" >/dev/null

build-sanitize: configure-sanitize
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

# Every test, then every test again under the sanitizers (label "sanitize").
test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory test-sanitize

test-sanitize: build-sanitize
	@cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@$(BUILD)/App/Sources/ftp-pemo

bench: build
	@scripts/run-benchmarks $(BUILD)

# Into ~/.local (PREFIX) through the install rules, with the handler of ftp-pemo:// links.
install: build
	@scripts/install-desktop $(BUILD)

uninstall:
	@scripts/uninstall-desktop $(BUILD)

clean:
	@rm -rf $(BUILD) $(SANITIZE_BUILD)
