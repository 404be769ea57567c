// A library that says which one it is.
extern "C" __attribute__((visibility("default"))) const char* FakeName() { return FAKE_NAME; }
#ifdef FAKE_ONLY_IN_ONE
extern "C" __attribute__((visibility("default"))) int OnlyInOne() { return 1; }
#endif
