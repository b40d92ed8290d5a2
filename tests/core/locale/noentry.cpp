// A library that loads but exports no collate entry.
extern "C" __attribute__((visibility("default"))) int zqSomethingElse() { return 1; }
