# One obvious entry for each job; each does its own set-up on a fresh Debian 12.
#   make run         build and start the game
#   make test        build with AddressSanitizer+UBSan (clang) and run every test through CTest
#   make tsan-test   the threaded tests under ThreadSanitizer
#   make fuzz-smoke  every fuzz target for a few seconds over its seed corpus
#   make bench       the benchmarks (release build)
#   make format-check  every C++ file in the house format (.clang-format)

JOBS    ?= $(shell nproc)
RELEASE := build/release
ASAN    := build/asan-fuzz
TSAN    := build/tsan
CMAKE   := cmake -G Ninja -Wno-dev
FUZZ_SECONDS ?= 5

.PHONY: all setup build run test tsan-test fuzz-smoke bench format-check clean

all: build

setup:
	@tools/setup

$(RELEASE)/build.ninja: | setup
	$(CMAKE) -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMG_TESTS=OFF

build: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

run: build
	cd $(RELEASE)/game && ./quillmarsh

# One clang build serves the tests and the fuzz targets: AddressSanitizer+UBSan everywhere, the fuzzer's
# coverage in the engine's libraries; the fuzz targets are linked only by fuzz-smoke. The sanitizer builds
# keep line tables only (-g1): stack traces still name files and lines, and the builds take a quarter less
# time.
$(ASAN)/build.ninja: | setup
	CC=clang CXX=clang++ $(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
	  -DMG_SANITIZE=ON -DMG_FUZZ=ON -DMG_BENCH=OFF -DMG_WERROR=ON

test: setup $(ASAN)/build.ninja
	@echo "== $$(date +%T) test: build"
	cmake --build $(ASAN) -j $(JOBS)
	@echo "== $$(date +%T) test: run"
	cd $(ASAN) && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest -j $(JOBS) --output-on-failure
	@echo "== $$(date +%T) test: done"

# Only the tests that start threads: the tsan build names them with the label "threads". The two walks
# through the whole demo (from the title to the end, and every scene the chooser offers to the end card)
# and the two sweeps of clicks over the front end's pages (a double click on every question, a click
# after every full-screen switch) run under AddressSanitizer only: under the thread checker they take
# fifteen minutes of a two-core machine and start no thread that the shorter runs of the program here
# do not start too. So do the two sweeps of input over an answered question as it slides out (a press,
# letters typed): the leaving page's other test runs the same threads under the thread checker.
TSAN_SKIP := ^(Playthrough\.FromTheTitleToTheEnd|FrontScreens\.EverySceneTheChooserOffersPlaysToTheEndCard|DoubleClick\.YesOnEveryQuestionIsCarriedOutOnce|FullScreenClicks\.AClickGoesToTheControlUnderThePointerAfterEverySwitch|LeavingPage\.APressOnTheAnsweredQuestionWhileItSlidesOutActsNowhere|LeavingPage\.LettersTypedWhileTheAnswerSlidesOutAreDroppedAndTheFieldTakesWhatFollows)$$
$(TSAN)/build.ninja: | setup
	$(CMAKE) -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DMG_TSAN=ON -DMG_BENCH=OFF -DMG_WERROR=ON

tsan-test: setup $(TSAN)/build.ninja
	@echo "== $$(date +%T) tsan-test: build"
	cmake --build $(TSAN) -j $(JOBS) --target threaded_tests
	@echo "== $$(date +%T) tsan-test: run"
	cd $(TSAN) && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ctest -j $(JOBS) --output-on-failure -L threads -E '$(TSAN_SKIP)' --no-tests=ignore
	@echo "== $$(date +%T) tsan-test: done"

# The fuzz targets link against the test build's libraries, which carry the fuzzer's coverage.
fuzz-smoke: setup $(ASAN)/build.ninja
	@echo "== $$(date +%T) fuzz-smoke: build"
	cmake --build $(ASAN) -j $(JOBS) --target fuzzers
	@echo "== $$(date +%T) fuzz-smoke: run"
	@tools/fuzz-smoke $(ASAN)/fuzz fuzz/corpus $(FUZZ_SECONDS) $(JOBS)
	@echo "== $$(date +%T) fuzz-smoke: done"

bench: build
	@for b in $(RELEASE)/bench/bench_*; do [ -x "$$b" ] || continue; "$$b" || exit 1; done

format-check: setup
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
