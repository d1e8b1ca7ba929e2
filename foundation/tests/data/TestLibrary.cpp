// A library for the loader tests: built twice, once with a file version and once without.
extern "C" __attribute__((visibility("default"))) int kzTestLibraryAnswer() { return 42; }
