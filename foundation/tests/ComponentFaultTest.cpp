#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/Component.h"
#include "foundation/ComponentAttributeScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"

using kz::Component;
using kz::Property;

namespace {

int32_t noop(FeatHandle, int32_t, FeatInfoRecord*, FeatCallContext*, FeatInfoRecord*) { return 0; }

// A small tree built the way the framework builds its lists. Answers -1 when the store does not answer
// (attribute 9 of the root fails); on any exception it deletes its root list and passes the exception on.
// restoreCall receives the number of the store call that ends the attribute scope, which never raises.
int32_t buildTree(int64_t* restoreCall = nullptr) {
    if (!Component(0).isValidHandle()) {
        return -1;
    }
    Component top(Component(0).createList("Fixture", 0, 0x3, kz::kEntryAppend));
    try {
        top.setDocString("A fixture").setDisplayText("Fixture");
        Property gain(top.createProperty("Gain_dB", FEAT_TYPE_DOUBLE, 0x7, 1, "%0.3f dB", 0));
        gain.writeDouble(12.0, kz::kValueIndexMax).writeDouble(-12.0, kz::kValueIndexMin).writeDouble(0.0);
        Property mode(top.createProperty("Mode", FEAT_TYPE_INT, 0x7, 1, "", 1));
        mode.addDictEntryInt("Off", 0).addDictEntryInt("On", 1).setLevel(1);
        FeatInfoRecord data{3, 0, 1};
        Component method(top.registerMethod("Changed@ii", &noop, &data, 1, 1, 2));
        mode.setChangeHandler(method, 0);
        mode.writeInt(1);
        Component sub(top.createList("Sub", 0, 0x3, 3));
        Property(sub.createProperty("Names", FEAT_TYPE_TEXT, 0x41, 1, "", 0)).writeStringVector({"a", "b"});
        Component copy(top.createListCopyEx(sub, "SubCopy", 4));
        {
            kz::ComponentAttributeScope scope(sub, 0);
            if (restoreCall != nullptr) {
                *restoreCall = FeatTestCallCount() + 1;
            }
        }
        copy.setFlagState(1, kz::kFlagInvisible);
        (void)mode.readValueAsString();
    } catch (...) {
        top.deleteListIfValid();
        throw;
    }
    return top.handle();
}

// Codes injected in turn: every code of the family and a few outside it.
int32_t codeFor(int64_t k) {
    static const int32_t kCodes[] = {-2012, -2000, -2004, -2022, -2031, -2036, -2008, -2030, -2020, -2038, -1};
    return kCodes[k % static_cast<int64_t>(std::size(kCodes))];
}

TEST(ComponentFaults, EveryFailingStoreCallRaisesItsExceptionAndLeavesNothing) {
    FeatTestReset();
    FeatTestFailCall(std::numeric_limits<int64_t>::max(), 0);
    int64_t restoreCall = 0;
    int32_t top = buildTree(&restoreCall);
    int64_t calls = FeatTestCallCount();
    FeatTestFailCall(0, 0);
    ASSERT_GT(top, 0);
    ASSERT_GT(calls, 20);
    ASSERT_TRUE(Component(top).deleteListIfValid());
    ASSERT_EQ(FeatTestListCount(), 0);

    for (int64_t k = 1; k <= calls; ++k) {
        int32_t code = codeFor(k);
        FeatTestFailCall(k, code);
        try {
            int32_t result = buildTree();
            if (k == restoreCall) {
                // The scope's restore fails quietly; the tree is complete.
                FeatTestFailCall(0, 0);
                EXPECT_TRUE(Component(result).deleteListIfValid());
            } else {
                EXPECT_EQ(k, 1) << "call " << k << " failed without an exception";
                EXPECT_EQ(result, -1);
            }
        } catch (const kz::Ekz& e) {
            EXPECT_EQ(e.getErrorCode(), code) << "call " << k;
            if (code == -2030 || code == -1) {
                EXPECT_EQ(e.getErrorString().rfind("unknown errorCode occurred during processing of component ", 0), 0u);
            }
        }
        FeatTestFailCall(0, 0);
        EXPECT_EQ(FeatTestListCount(), 0) << "call " << k << " left lists behind";
        EXPECT_EQ(Component(0).firstChild(), FEAT_NO_HANDLE) << "call " << k;
    }
    FeatTestReset();
}

}  // namespace
