# make test            install missing packages, build everything, run every test
# make run             build and start the application
# make install PREFIX=/usr/local   install the program, its launcher entry and icon
# make test SANITIZE=address|thread   the same in a sanitizer build of its own
# make test CMAKE_EXTRA=-DVEYLIS_BENCH=OFF   extra CMake options for the configure step
# make format-check    list the C/C++ files whose layout differs from .clang-format
# make format          apply .clang-format to src/ tests/ tools/ bench/ fuzz/
# make fuzz            build the libFuzzer harnesses in fuzz/ (needs clang)
# make fuzz-run FUZZ_SECONDS=600   build them and run the JSON-RPC parser harness
# make fuzz-legacy-run FUZZ_SECONDS=600   the same for the legacy receiver-bytes harness
# make fuzz-unified-run FUZZ_SECONDS=600  the same for the unified-protocol engine harness
# make fuzz-native-run FUZZ_SECONDS=600   the same for the native forwarded-message harness
# make fuzz-modules-run FUZZ_SECONDS=600  the same for the unified-protocol optional modules harness
# make fuzz-dataplane-run FUZZ_SECONDS=600  the same for the media data-plane stream harness
# make fuzz-upnp-run FUZZ_SECONDS=600     the same for each UPnP harness (XML, HTTP, SSDP) in turn
# make fuzz-app-run FUZZ_SECONDS=600      the same for the workspace-file and mail-reply harness
# make fuzz-all FUZZ_SECONDS=600          build them and run every harness in turn, 600 s each
# make fuzz-plateau FUZZ_SLOTS=2          build them and run each until its coverage is flat for 30 min
SANITIZE ?=
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR := build$(if $(SANITIZE),-$(SANITIZE))
JOBS ?= $(shell nproc)
# One compile more than there are cores: the build's single-threaded steps
# (code generation, precompiled headers, links) then leave no core idle.
BUILD_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
# Tests spend much of their time waiting on sockets and timers, so one more
# test than there are cores keeps the cores busy (on two cores, a fifth off
# the normal suite and a sixth off the ASan/UBSan one).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
# Tests that need a display get a virtual one; RandR, XShm and Damage are on in Xvfb.
# -noreset: by default Xvfb resets whenever its last client leaves, and a test that
# connects during that reset is refused; display tests run one after another, so
# under load the next one often connects while the last one's reset is running.
XVFB := xvfb-run -a -s "-screen 0 1280x720x24 +extension RANDR -noreset"

PREFIX ?= /usr/local

.PHONY: all deps configure build test run install bench clean format format-check fuzz fuzz-run fuzz-legacy-run fuzz-unified-run fuzz-native-run fuzz-modules-run fuzz-dataplane-run fuzz-upnp-run fuzz-app-run fuzz-all fuzz-plateau

all: build

deps:
	@bash scripts/setup-deps

# A new build folder is generated for Ninja: it starts a target's compiles before
# the libraries under it are linked, and spends far less time deciding what to
# rebuild than recursive make. A folder made before keeps its generator.
GENERATOR := $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-G Ninja)

configure: deps
	cmake -S . -B $(BUILD_DIR) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DVEYLIS_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA)

build: configure
	cmake --build $(BUILD_DIR) -j $(BUILD_JOBS)

# Tests that draw on the screen take one display each from a pool of one per job.
test: build
	cd $(BUILD_DIR) && $(XVFB) $(CURDIR)/tests/support/display-pool $(TEST_JOBS) ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

run: build
	@if [ -x $(BUILD_DIR)/src/app/veylis ]; then exec $(BUILD_DIR)/src/app/veylis; \
	 else echo "The application 'veylis' is not built yet: this tree holds only its libraries and tests."; fi

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

bench: build
	@for b in $(BUILD_DIR)/bench/bench_* $(BUILD_DIR)/bench/*/bench_*; do [ -x "$$b" ] && "$$b"; done; true

FUZZ_SECONDS ?= 60
fuzz:
	@command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed"; exit 1; }
	CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j $(JOBS)

fuzz-run: fuzz
	mkdir -p build-fuzz/corpus-jsonrpc
	build-fuzz/fuzz_jsonrpc_parser -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    build-fuzz/corpus-jsonrpc fuzz/corpus

fuzz-legacy-run: fuzz
	mkdir -p build-fuzz/corpus-legacy
	build-fuzz/fuzz_legacy_receiver -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 \
	    build-fuzz/corpus-legacy fuzz/corpus-legacy

fuzz-unified-run: fuzz
	mkdir -p build-fuzz/corpus-unified
	build-fuzz/fuzz_unified_engine -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 -dict=fuzz/unified.dict \
	    build-fuzz/corpus-unified fuzz/corpus-unified

fuzz-native-run: fuzz
	mkdir -p build-fuzz/corpus-native
	build-fuzz/fuzz_native_forward -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 -dict=fuzz/native.dict \
	    build-fuzz/corpus-native fuzz/corpus-native

fuzz-modules-run: fuzz
	mkdir -p build-fuzz/corpus-modules
	build-fuzz/fuzz_unified_modules -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -timeout=20 -dict=fuzz/unified.dict \
	    build-fuzz/corpus-modules fuzz/corpus-modules

fuzz-dataplane-run: fuzz
	mkdir -p build-fuzz/corpus-dataplane
	build-fuzz/fuzz_dataplane_stream -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=20 \
	    build-fuzz/corpus-dataplane fuzz/corpus-dataplane
fuzz-upnp-run: fuzz
	for h in xml http ssdp; do mkdir -p build-fuzz/corpus-upnp-$$h; \
	  build-fuzz/fuzz_upnp_$$h -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=20 \
	    build-fuzz/corpus-upnp-$$h fuzz/corpus-upnp-$$h || exit 1; done

fuzz-app-run: fuzz
	mkdir -p build-fuzz/corpus-app
	build-fuzz/fuzz_app_readers -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -timeout=20 \
	    build-fuzz/corpus-app fuzz/corpus-app

fuzz-all: fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz-all

fuzz-plateau: fuzz
	scripts/fuzz-plateau

format:
	scripts/format --apply

format-check:
	scripts/format --check

clean:
	rm -rf build build-address build-thread build-fuzz
