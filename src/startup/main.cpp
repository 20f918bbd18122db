#include "startup/version.h"

#include <cstdio>

int main() {
    std::printf("sievomat %s\n", sievo::kVersion);
    return 0;
}
