# The README's commands: `make demo` runs the terminal, `make test` runs every test, `make dist`
# puts the distribution folder dist/ together.
# Both install what the build needs from Debian's packages first.

PACKAGES := build-essential cmake pkg-config git libgtest-dev libgmock-dev libbenchmark-dev \
            libpng-dev zlib1g-dev nlohmann-json3-dev libsdl2-dev libx11-dev console-data console-setup-linux \
            tmux xvfb xdotool x11-apps socat libstb-dev libimagequant-dev jq libzip-dev xterm
PRESET   ?= $(if $(CI),ci,default)
BUILD    := $(if $(filter asan,$(PRESET)),build-asan,build)
JOBS     ?= $(shell nproc)
SUDO     := $(if $(filter 0,$(shell id -u)),,sudo)

SOAK_SECONDS ?= 600

.PHONY: all deps build test demo dist bench soak format asan clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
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

demo: build
	./demo/run-demo $(BUILD)

# The build puts the folder together in $(BUILD)/dist (the tests install from there).
dist: build
	rm -rf dist && cp -a $(BUILD)/dist dist

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# The terminal against the picture host with faults for SOAK_SECONDS (600): one line per
# run, the summary last; not part of `make test`.
soak: build
	SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/vistrel_soak

asan:
	$(MAKE) test PRESET=asan

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan dist
