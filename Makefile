# Thin wrapper around CMake/CTest.
BUILD ?= build
JOBS ?= $(shell nproc)
# ON in make test (its build and its fuzz build): a warning fails the build.
# make asan WERROR=ON does the same for the sanitizer build.
WERROR ?= OFF
# make install PREFIX=/usr DESTDIR=/tmp/stage
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all deps test-deps bench-deps configure build kelvara manual demo install package test asan \
	fuzz bench format clean

all: build

# What building and running kelvara need; the test and benchmark tools come
# with make test and make bench.
deps:
	@scripts/install-deps.sh build
test-deps:
	@scripts/install-deps.sh test
bench-deps:
	@scripts/install-deps.sh bench

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVARA_WERROR=$(WERROR) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The program alone, no test binaries.
kelvara: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelvara

# The manual page and the bash completion, made from the option table.
manual: configure
	@cmake --build $(BUILD) -j $(JOBS) --target kelvara_manual

# Build kelvara, write the example site and build it.
demo: kelvara
	rm -rf $(BUILD)/demo
	$(BUILD)/kelvara --init $(BUILD)/demo
	$(BUILD)/kelvara $(BUILD)/demo/config
	@echo "demo site written to $(BUILD)/demo/site"

# The binary, its manual page, the bash completion and the guide.
install: kelvara manual
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# build/package/kelvara_<version>_<arch>.deb, its Depends from dpkg-shlibdeps.
package: kelvara manual
	cd $(BUILD) && cpack -G DEB -B package >/dev/null
	@ls $(BUILD)/package/*.deb

test: test-deps
	@$(MAKE) --no-print-directory build WERROR=ON
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=5 WERROR=ON

asan: test-deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVARA_SANITIZE=ON -DKELVARA_WERROR=$(WERROR) >/dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
fuzz: test-deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_FUZZ=ON -DKELVARA_WERROR=$(WERROR) >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers >build-fuzz/build.log 2>&1 \
	  || { tail -40 build-fuzz/build.log; exit 1; }
	@for f in build-fuzz/*_fuzz; do \
	  echo "fuzzing $$f for $(FUZZ_SECONDS)s"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 -max_len=4096 2>build-fuzz/$$(basename $$f).log >/dev/null \
	    || { tail -40 build-fuzz/$$(basename $$f).log; exit 1; }; \
	done

bench: bench-deps
	@$(MAKE) --no-print-directory build
	bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-fuzz
