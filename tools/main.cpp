// veldadb: the command-line host of the engine.
#include <cstdio>

int main() {
    std::puts("veldadb");
    return 0;
}
