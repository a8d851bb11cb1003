// The precompiled header of the test binaries is made with this file's flags.
int main() { return 0; }
