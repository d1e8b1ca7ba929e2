// main() of every test program. "--kz_shard=K/N" runs the K-th of N shards of the program's cases.
//
// ctest hands the shard over as a flag, not as gtest's own sharding variables: some tests start this
// program again as a child process for one case, and inherited variables would put that one case into
// shard 0 of the child, so a child of any other shard would run nothing. So the variables are set here
// only from the flag, and cleared otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char kShardFlag[] = "--kz_shard=";

bool takeShard(int& argc, char** argv, std::string& index, std::string& total) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kShardFlag, sizeof kShardFlag - 1) != 0)
            continue;
        const std::string value = argv[i] + sizeof kShardFlag - 1;
        const auto slash = value.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == value.size())
            return false;
        index = value.substr(0, slash);
        total = value.substr(slash + 1);
        for (int j = i; j < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        return true;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string index, total;
    if (!takeShard(argc, argv, index, total)) {
        std::fprintf(stderr, "%s takes K/N, for example %s0/4\n", kShardFlag, kShardFlag);
        return 2;
    }
    unsetenv("GTEST_SHARD_INDEX");
    unsetenv("GTEST_TOTAL_SHARDS");
    if (!total.empty()) {
        setenv("GTEST_SHARD_INDEX", index.c_str(), 1);
        setenv("GTEST_TOTAL_SHARDS", total.c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
