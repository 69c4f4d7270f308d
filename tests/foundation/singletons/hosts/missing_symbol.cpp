// A library that is found but lacks the registry's entry symbol.
extern "C" __attribute__((visibility("default"))) int pyx_not_a_registry() { return 1; }
