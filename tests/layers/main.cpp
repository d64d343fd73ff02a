// A program that holds a layer linked in whole and does nothing: that it
// links at all is the check (tests/layers/CMakeLists.txt).

int main() { return 0; }
