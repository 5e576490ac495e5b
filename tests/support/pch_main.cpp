// The executable that owns the test suites' precompiled header (dn_add_test): compiled
// with the same flags as every test executable, so they can all reuse its header.
int main() { return 0; }
