// Compiles nothing: its target only carries a precompiled header for the others.
int main() { return 0; }
