// Loaded by the platform tests to check run-time library loading.
extern "C" __attribute__((visibility("default"))) int TestLibraryAnswer(int x) { return x * 2 + 1; }
