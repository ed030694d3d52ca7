# The README's commands: `make demo` runs the terminal, `make test` runs every test, `make dist`
# puts the distribution folder dist/ together.
# Both install what the build needs from Debian's packages first.

PACKAGES := build-essential cmake pkg-config git libgtest-dev libgmock-dev libbenchmark-dev \
            libpng-dev zlib1g-dev nlohmann-json3-dev libsdl2-dev libx11-dev console-data console-setup-linux \
            tmux xvfb xdotool x11-apps socat libstb-dev libimagequant-dev jq libzip-dev xterm \
            imagemagick scdoc man-db groff-base dpkg-dev file lintian libsystemd-dev systemd haproxy picocom
# The fuzzers' compiler and libFuzzer's runtime: installed by `make fuzz` only.
FUZZ_PACKAGES := clang libclang-rt-14-dev libomp-14-dev
FUZZ_SECONDS  ?= 60
PRESET   ?= $(if $(CI),ci,default)
BUILD    := $(if $(filter asan,$(PRESET)),build-asan,build)
JOBS     ?= $(shell nproc)
SUDO     := $(if $(filter 0,$(shell id -u)),,sudo)

SOAK_SECONDS ?= 600

# The sub-makes of the builds do not announce every directory they enter and leave.
MAKEFLAGS += --no-print-directory

.PHONY: all deps fuzz-deps build test demo dist install deb bench soak format asan fuzz clean

all: build

deps fuzz-deps:
	@missing=""; for p in $(if $(filter fuzz-deps,$@),$(FUZZ_PACKAGES),$(PACKAGES)); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake --preset $(PRESET)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

# The demo's build says only what it does; its full output goes to a file, shown in part when
# it fails.
demo: deps $(BUILD)/CMakeCache.txt
	@echo "Building in $(BUILD)/ (the build's output: $(BUILD)/demo-build.log)"
	@cmake --build $(BUILD) -j $(JOBS) > $(BUILD)/demo-build.log 2>&1 || \
	  { tail -n 30 $(BUILD)/demo-build.log; \
	    echo "make demo: the build failed; its whole output is in $(BUILD)/demo-build.log" >&2; \
	    exit 1; }
	@./demo/run-demo $(BUILD)

# The build puts the folder together in $(BUILD)/dist (the tests install from there).
dist: build
	rm -rf dist && cp -a $(BUILD)/dist dist

# Installs the programs, their fonts, manual pages, completion and systemd units under PREFIX
# (/usr/local), below DESTDIR when it is given (a staging root).
PREFIX  ?= /usr/local
DESTDIR ?=
install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# The Debian package, $(BUILD)/deb/vistrel_VERSION_ARCH.deb: `apt-get install ./vistrel_*.deb`.
deb: build
	cd $(BUILD) && cpack -G DEB

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# The terminal against the picture host with faults for SOAK_SECONDS (600): one line per
# run, the summary last; not part of `make test`.
soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/vistrel_soak

# The whole suite again with ASan and UBSan. Every report, also one from a program a test
# runs and whose end the test does not look at, lands in build-asan/sanitizer-reports and
# fails the run.
REPORTS := $(CURDIR)/build-asan/sanitizer-reports
asan:
	@rm -rf $(REPORTS) && mkdir -p $(REPORTS); \
	ASAN_OPTIONS=log_path=$(REPORTS)/asan:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$(REPORTS)/ubsan \
	  $(MAKE) test PRESET=asan; status=$$?; \
	if [ -n "$$(ls -A $(REPORTS))" ]; then \
	  for f in $(REPORTS)/*; do echo "== $$f"; cat "$$f"; done; \
	  echo "The sanitizers reported the faults above: the sanitizer build fails."; status=1; \
	fi; exit $$status

# Each fuzz target for FUZZ_SECONDS on its seed corpus (tests/fuzz/corpus/<target>); what it
# finds is kept in build-fuzz/findings.
fuzz: deps fuzz-deps
	test -f build-fuzz/CMakeCache.txt || cmake --preset fuzz
	cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	tests/fuzz/run_fuzzers build-fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-fuzz dist
