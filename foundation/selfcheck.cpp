#include <cstdio>

#include "foundation/Version.h"

int main() {
    std::printf("kz suite %s\n", kz::suiteVersion());
    return 0;
}
