// Feeds arbitrary bytes to the list-file reader and builds what it accepts into the store, then removes it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/featstore/Store.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/XmlImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    featstore::ImportList tree;
    std::string error;
    if (!featstore::parseImport(reinterpret_cast<const char*>(data), size, tree, error)) {
        return 0;
    }
    featstore::Store& store = featstore::Store::instance();
    store.treeLock().lock();
    int32_t slot = FEAT_POS_ANY;
    store.importList(0, &slot, tree);
    store.treeLock().unlock();
    FeatTestReset();
    return 0;
}
