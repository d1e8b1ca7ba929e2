/*
 * Tests the step from the store's C callbacks into C++ member functions. The user data record
 * carries the object's address; ObjectHandlerCall checks it, calls the member and returns its
 * result. An exception is turned into an error code, while its text goes to the store's last error
 * and to a log. That log is the object's own writer if it offers one, otherwise the debug output.
 * The last test runs the whole path, from a property write through the store and a registered stub
 * to the object.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogFixture.h"
#include "foundation/Component.h"
#include "foundation/DebugOutput.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/ObjectHandlerCall.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"

using kz::Component;
using kz::Property;

namespace {

// Supplies handlers of the different shapes a call can have, along with ones that throw. Calls
// that got through are recorded in seen.
struct Target {
    std::vector<int32_t> seen;
    int32_t changed(int32_t handle) {
        seen.push_back(handle);
        return 0;
    }
    int32_t invalid(int32_t) { throw kz::EInvalidValue("Value out of the table"); }
    int32_t outOfRange(int32_t) { throw std::out_of_range("vector index 12"); }
    int32_t outOfMemory(int32_t) { throw std::bad_alloc(); }
    // Returns v + 1 only if both pointers arrived, so the result itself shows that they were
    // passed on.
    int32_t withContext(int32_t v, FeatInfoRecord* userData, FeatCallContext* context) {
        return userData != nullptr && context != nullptr ? v + 1 : -1;
    }
    // Reads the first parameter only if the context reports one, and gives -1 otherwise.
    int32_t readsParams(FeatInfoRecord*, FeatCallContext* context, FeatInfoRecord* params) {
        return context->paramCount > 0 ? static_cast<int32_t>(params[0].value) : -1;
    }
};

// Asks twice: without a buffer to learn the size, then with one of that size to get the text. The
// size includes the terminator, so "Value out of the table" gives 23 and the string is cut back to
// 22.
std::string lastStoreError(int32_t* code) {
    int64_t size = 0;
    FeatGetLastErrorText(code, nullptr, &size);
    std::string text(static_cast<size_t>(size), '\0');
    FeatGetLastErrorText(code, text.data(), &size);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

class ObjectHandlerCallTest : public ::testing::Test {
protected:
    // The store is reached through free functions and does not belong to the fixture, so it is
    // reset before and after each test.
    void SetUp() override { FeatTestReset(); }
    void TearDown() override { FeatTestReset(); }
    Target target;
    // Holds the address of the target member, so it is valid only as long as this fixture object.
    FeatInfoRecord userData{kz::kUserDataPointerKind, 0, reinterpret_cast<intptr_t>(&target)};
    FeatCallContext context{};
};

TEST_F(ObjectHandlerCallTest, CallsTheMemberOfTheObject) {
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::changed, 42, &userData, &context), 0);
    EXPECT_EQ(target.seen, std::vector<int32_t>{42});
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::withContext, 1, &userData, &context), 2);
    FeatInfoRecord param{1, 0, 9};
    // Has to be set before the call: with a count of 0 the handler would return -1 instead of the
    // 9 from param.
    context.paramCount = 1;
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::readsParams, &userData, &context, &param), 9);
}

TEST_F(ObjectHandlerCallTest, NoObjectGivesMinus2111WithoutACall) {
    // The address is valid but the record's kind is not the pointer kind, and that alone must stop
    // the call.
    FeatInfoRecord integer{1, 0, reinterpret_cast<intptr_t>(&target)};
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::changed, 1, &integer, &context), -2111);
    FeatInfoRecord null{kz::kUserDataPointerKind, 0, 0};
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::changed, 1, &null, &context), -2111);
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::changed, 1, &userData, nullptr), -2111);
    // The error code is not enough: the object must not have been entered in any of the three
    // cases.
    EXPECT_TRUE(target.seen.empty());
}

TEST_F(ObjectHandlerCallTest, FrameworkExceptionBecomesItsCode) {
    kz::DebugOutputCapture log;
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::invalid, 1, &userData, &context), -2012);
    int32_t code = 0;
    EXPECT_EQ(lastStoreError(&code), "Value out of the table");
    EXPECT_EQ(code, -2012);
    EXPECT_NE(log.text().find("kz::ObjectHandlerCall("), std::string::npos) << log.text();
    // The log line has the function and its arguments before the text and a full stop after it.
    // The store's last error above has the text alone.
    EXPECT_NE(log.text().find("): Value out of the table.\n"), std::string::npos) << log.text();
}

// Standard-library exceptions would otherwise cross the store's C boundary and end the host.
TEST_F(ObjectHandlerCallTest, StandardExceptionsBecomeInternalError) {
    kz::DebugOutputCapture log;
    // Exceptions from outside the framework share one code, but their what() text is still kept as
    // the last error.
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::outOfRange, 1, &userData, &context), -2124);
    int32_t code = 0;
    EXPECT_EQ(lastStoreError(&code), "vector index 12");
    EXPECT_EQ(code, -2124);
    EXPECT_NE(log.text().find("vector index 12."), std::string::npos);
    EXPECT_EQ(kz::ObjectHandlerCall(&Target::outOfMemory, 1, &userData, &context), -2124);
}

TEST_F(ObjectHandlerCallTest, MessagesAreNeverFormats) {
    struct Formatter {
        // The text holds conversion specifiers. Used as a format it would read arguments that do
        // not exist, so it has to show up in the log unchanged.
        int32_t raise(int32_t) { throw kz::EInvalidValue("100%s %n done"); }
    } formatter;
    FeatInfoRecord data{kz::kUserDataPointerKind, 0, reinterpret_cast<intptr_t>(&formatter)};
    kz::DebugOutputCapture log;
    EXPECT_EQ(kz::ObjectHandlerCall(&Formatter::raise, 1, &data, &context), -2012);
    EXPECT_NE(log.text().find("100%s %n done."), std::string::npos);
}

// An object that names its driver's writer gets its failures logged there.
struct Logged {
    explicit Logged(LogMsgWriter& w) : writer(w) {}
    // Having this method is what sends failures to the object's writer instead of the plain debug
    // output.
    LogMsgWriter& logWriter() { return writer; }
    int32_t raise(int32_t) { throw kz::EInvalidValue("Bad value"); }
    // Only a reference, so the writer has to outlive the object.
    LogMsgWriter& writer;
};

using ObjectHandlerCallLog = LogTest;

TEST_F(ObjectHandlerCallLog, FailuresGoToTheObjectsWriter) {
    writeFlags(R"(<DebugWriter name="drv" flags="111110" outputmask="010" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("drv", "kzDebugFlags.kzd");
    Logged logged(writer);
    FeatInfoRecord data{kz::kUserDataPointerKind, 0, reinterpret_cast<intptr_t>(&logged)};
    FeatCallContext context{};
    // Removes anything logged while the writer was set up, so the checks see only the failure.
    debug.clear();
    EXPECT_EQ(kz::ObjectHandlerCall(&Logged::raise, 1, &data, &context), -2012);
    // The writer's own line head ends in "}: "; the fallback has none.
    EXPECT_NE(debug.text().find("}: kz::ObjectHandlerCall("), std::string::npos) << debug.text();
    EXPECT_NE(debug.text().find("): Bad value.\n"), std::string::npos) << debug.text();
}

// A change handler registered through the layer, fired by an own write and by a client write.
int32_t changedStub(FeatHandle, int32_t, FeatInfoRecord* userData, FeatCallContext* context,
                    FeatInfoRecord* params) {
    // Checked first because params[0] is read below; without a parameter the stub returns an error
    // and never touches the array.
    if (context == nullptr || context->paramCount < 1) {
        return -2108;
    }
    return kz::ObjectHandlerCall(&Target::changed, static_cast<int32_t>(params[0].value), userData, context);
}

TEST_F(ObjectHandlerCallTest, ChangeHandlerThroughTheStore) {
    Component callbacks(Component(0).createList("Callbacks", 0, 3, kz::kEntryAppend));
    // Registers the stub together with the fixture's user data record, which is how the later call
    // finds target.
    Component method(callbacks.registerMethod("ChangedStub@ii", &changedStub, &userData, 1, 1, kz::kEntryAny));
    Component settings(Component(0).createList("Settings", 0, 3, kz::kEntryAppend));
    Property mode(settings.createProperty("Mode", FEAT_TYPE_INT, 7, 1, "", 0));
    mode.setChangeHandler(method, 0);
    // A write through the layer fires the handler, which receives the handle of the property that
    // changed.
    mode.writeInt(1);
    EXPECT_EQ(target.seen, std::vector<int32_t>{mode.handle()});
    int64_t slot = 0;
    FeatValueRecord rec{FEAT_TYPE_INT, 0, 1, &slot};
    // Writes 0 with client access straight through the store, which must fire the handler a second
    // time.
    ASSERT_EQ(FeatWriteValues(mode.handle(), &rec, 0, 1, nullptr, 0, FEAT_ACCESS_CLIENT), 0);
    EXPECT_EQ(target.seen.size(), 2u);
    // Changing the level is not a value change, so the number of calls stays at 2.
    mode.setLevel(1);
    EXPECT_EQ(target.seen.size(), 2u);
}

}  // namespace
