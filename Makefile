# Every target installs what it needs first (scripts/install-deps is
# idempotent), so a fresh Debian 12 machine needs nothing else.
.PHONY: all deps build server run test test-release test-asan bench soak clean windows win-deps test-windows windows-package

JOBS ?= $(shell nproc)

all: build

deps:
	@scripts/install-deps

# The release executable ends up at build/quenara-server; it reads
# build/config.yaml and keeps its data beside it (build/uploads, build/data).
build: deps
	cmake --preset release -DQUENARA_BUILD_TESTS=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
	cp build/release/src/quenara-server build/quenara-server.tmp
	mv -f build/quenara-server.tmp build/quenara-server

# Only what the server needs: its packages (no browser, wine or test
# tools), and the server and its configuration tool, no tests. A release
# folder that already has tests configured keeps them.
server:
	@scripts/install-deps server
	@if [ -f build/release/CMakeCache.txt ]; then cmake --preset release >/dev/null; \
	else cmake --preset release -DQUENARA_BUILD_TESTS=OFF >/dev/null; fi
	cmake --build --preset release -j $(JOBS) --target quenara-server quenara-init-config
	cp build/release/src/quenara-server build/quenara-server.tmp
	mv -f build/quenara-server.tmp build/quenara-server

# Starts the server on port 8080. On the first run it writes build/config.yaml
# with a fresh admin password (stored only as its bcrypt hash) and prints the
# password once.
run: server
	build/release/src/tools/quenara-init-config build/config.yaml
	cd build && exec ./quenara-server

test: test-release test-asan

test-release: deps
	cmake --preset release -DQUENARA_BUILD_TESTS=ON >/dev/null
	cmake --build --preset release -j $(JOBS)
	ctest --preset release -j $(JOBS)

# The sanitizer build runs everything but the browser tests and the web
# client's unit tests, which exercise the browser's code more than ours and
# run once, in the release build.
test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The Windows program, cross-built with mingw-w64: build/windows/quenara-server.exe
# with the libxcrypt DLL beside it. scripts/win-deps first cross-builds the
# libraries from Debian's source packages into build/win-deps (once per
# Debian version of each).
WINE_ENV = WINEPREFIX=$(CURDIR)/build/windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

win-deps: deps
	scripts/win-deps

windows: win-deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	cp build/windows/bin/quenara-server.exe build/windows/quenara-server.exe.tmp
	mv -f build/windows/quenara-server.exe.tmp build/windows/quenara-server.exe
	cp build/windows/bin/*.dll build/windows/

# The unit tests, the fuzz corpora and the black-box suite against the .exe,
# all under wine.
test-windows: windows-package
	$(WINE_ENV) scripts/wine-prepare
	$(WINE_ENV) ctest --preset windows -j $(JOBS)

# The zip a host unpacks and double-clicks: build/windows/quenara-windows.zip.
windows-package: windows
	scripts/windows-package

# libFuzzer (clang) over the parsers of outside input: each target runs for
# FUZZ_SECONDS on a scratch copy of its corpus (tests/fuzz/corpus stays as
# committed); fails when any target crashes. One target at a time.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run

bench: build
	bench/run

# Long runs against the release build: 100 guests upload at least 5 GiB of
# generated photos and videos with aborted connections and resumes while the
# admin endpoints are polled; first undisturbed, then with the server killed
# SOAK_KILLS times. Reports go to build/soak*.json.
SOAK_SECONDS ?= 300
SOAK_KILLS ?= 6
SOAK = node tests/soak/soak.mjs --bin build/release/src/quenara-server --duration $(SOAK_SECONDS)
soak: build
	$(SOAK) --report build/soak.json
	$(SOAK) --kills $(SOAK_KILLS) --seed 2 --report build/soak-kills.json

clean:
	rm -rf build
