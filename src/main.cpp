#include <cstdio>

int main() {
    std::puts("Tessaline-Quillmere is built; its window is not part of this build yet.");
    return 0;
}
