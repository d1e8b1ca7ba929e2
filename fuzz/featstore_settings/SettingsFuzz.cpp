// Loads arbitrary bytes as a stored setting into a small tree, whose values it then leaves as they are.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/featstore/featstore.h"

namespace {

int32_t makeTree() {
    int32_t list = -1;
    FeatCreateList(&list, "Dev", 0, 0x3, FEAT_ACCESS_OWNER);
    int32_t slot = FEAT_POS_APPEND;
    FeatDeriveList(0, list, &slot, FEAT_ACCESS_OWNER);
    const std::pair<const char*, int32_t> properties[] = {
        {"Int", FEAT_TYPE_INT}, {"Double", FEAT_TYPE_DOUBLE}, {"Text", FEAT_TYPE_TEXT}, {"Wide", FEAT_TYPE_INT64}};
    for (const auto& [name, type] : properties) {
        slot = FEAT_POS_APPEND;
        FeatCreateProperty(list, name, type, 1, 0x3 | 0x40, "", &slot, FEAT_ACCESS_OWNER);
    }
    int32_t sub = -1;
    FeatCreateList(&sub, "Sub", 0, 0x3, FEAT_ACCESS_OWNER);
    slot = FEAT_POS_APPEND;
    FeatDeriveList(list, sub, &slot, FEAT_ACCESS_OWNER);
    slot = FEAT_POS_APPEND;
    FeatCreateProperty(sub, "Block", FEAT_TYPE_TEXT, 1, 0x3 | 0x800, "", &slot, FEAT_ACCESS_OWNER);
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t list = makeTree();
    // A stored setting is a file by name. In memory (tmpfs) where there is one: on a disk, rewriting the file
    // for every input costs more than parsing it.
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/featstore-settings-fuzz-" + std::to_string(getpid()) + ".xml";
    static const struct Remover {
        ~Remover() { std::remove(path.c_str()); }
    } remover;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FeatLoadList(list, path.c_str(), 0xC0, 1, FEAT_ACCESS_OWNER);
    return 0;
}
