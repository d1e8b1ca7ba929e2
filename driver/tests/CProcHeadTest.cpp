/*
 * Checks the request object that carries one acquisition: its state changes, its result, the
 * information it publishes, the application's own buffer and the preparation for the next run. The
 * tests call the request and then read its entries in the property store, since that is what an
 * application sees. Several setters compare with a cached value, so write counters are used to
 * show that unchanged data causes no store traffic. The state and user buffer rules are driven by
 * tables of cases.
 */
#include "driver/CProcHead.h"

#include "driver/CImageBuffer.h"
#include "driver/ImageLayout2D.h"
#include "driver/UserSuppliedBuffer.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/DebugOutput.h"
#include "foundation/ErrorCodes.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class CProcHeadTest : public RequestFixture {
 protected:
  int requestEntry(int position) const { return entryIn(request_->GetListHandle(), position); }
  int imageEntry(int position) const { return request_->GetImageBuffer().GetEntry(position); }
  // The information entries sit one level deeper, in the list that the request holds at reInfo.
  int infoEntry(int position) const { return entryIn(requestEntry(reInfo), position); }

};

// One compare-and-set call. The result is 0 if the current state equals expected and -1 if not;
// force decides whether a mismatch still changes the state. Going from waiting to ready while
// expecting capturing gives -1 in either case, but with force the request ends up ready.
struct StateCase {
  int current;
  int newState;
  int expected;
  bool force;
  int result;
  int after;
};

class SetStateTable : public CProcHeadTest, public testing::WithParamInterface<StateCase> {};

TEST_P(SetStateTable, ComparesAndSets) {
  const StateCase& c = GetParam();
  // Forces the starting state, so each case is independent of the state the fixture leaves behind.
  request_->SetState(c.current, c.current, true);
  EXPECT_EQ(request_->SetState(c.newState, c.expected, c.force), c.result);
  EXPECT_EQ(Property(requestEntry(reState)).readInt(0), c.after);
  // Only "BeingConfigured" lets the application write its own buffer into "Image".
  for (int position : {CImageBuffer::ibMemoryMode, CImageBuffer::ibData, CImageBuffer::ibSize}) {
    // The flags must follow the state actually reached. A refused attempt to leave the configuring
    // state therefore keeps the entries writable.
    EXPECT_EQ((flagsOf(imageEntry(position)) & kFlagWritable) != 0, c.after == rsBeingConfigured) << position;
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, SetStateTable,
    testing::Values(StateCase{rsIdle, rsWaiting, rsIdle, true, 0, rsWaiting},
                    StateCase{rsReady, rsWaiting, rsIdle, false, -1, rsReady},
                    StateCase{rsWaiting, rsReady, rsCapturing, true, -1, rsReady},
                    StateCase{rsWaiting, rsCapturing, rsWaiting, true, 0, rsCapturing},
                    StateCase{rsReady, rsIdle, rsReady, false, 0, rsIdle},
                    StateCase{rsIdle, rsBeingConfigured, rsIdle, true, 0, rsBeingConfigured},
                    StateCase{rsBeingConfigured, rsIdle, rsBeingConfigured, false, 0, rsIdle},
                    StateCase{rsBeingConfigured, rsIdle, rsReady, false, -1, rsBeingConfigured},
                    StateCase{rsCapturing, rsCapturing, rsCapturing, false, 0, rsCapturing}));

TEST_F(CProcHeadTest, SetStateWritesOnlyAChangedState) {
  // The request starts idle, so setting idle again matches and returns 0, but must not touch the
  // store.
  const int64_t before = FeatTestWriteCount(requestEntry(reState));
  EXPECT_EQ(request_->SetState(rsIdle, rsIdle, false), 0);
  EXPECT_EQ(FeatTestWriteCount(requestEntry(reState)), before);
}

TEST_F(CProcHeadTest, SetResultWithTheCachedValueWritesNothing) {
  // A new request already caches rrOK, so the first call is dropped, while the timeout causes
  // exactly one write.
  const int64_t before = FeatTestWriteCount(requestEntry(reResult));
  request_->SetResult(rrOK);
  EXPECT_EQ(FeatTestWriteCount(requestEntry(reResult)), before);
  request_->SetResult(rrTimeout);
  EXPECT_EQ(FeatTestWriteCount(requestEntry(reResult)), before + 1);
  EXPECT_EQ(Property(requestEntry(reResult)).readInt(0), rrTimeout);
}

TEST_F(CProcHeadTest, StagesWithoutAReportShowSkippedAndTheLastReportWins) {
  const int results = infoEntry(rieImageProcessingResults);
  // Two reports for the same stage: the later failure replaces the earlier success. Stage 2
  // reports nothing and has to appear as skipped.
  request_->SetFuncObjResult(1, iprApplied);
  request_->SetFuncObjResult(1, iprFailed);
  request_->UpdateRequestProperties();
  EXPECT_EQ(Property(entryIn(results, 1)).readInt(0), iprFailed);
  EXPECT_EQ(Property(entryIn(results, 2)).readInt(0), iprSkipped);
  // The map is empty after publication: the next acquisition starts without statuses.
  request_->UpdateRequestProperties();
  EXPECT_EQ(Property(entryIn(results, 1)).readInt(0), iprSkipped);
}

TEST_F(CProcHeadTest, RequestInformationIsWrittenOnlyWhereChanged) {
  RequestInfoCache& info = request_->GetRequestInfo();
  // Passing the cached value must not mark the field as changed. The update then leaves the frame
  // number alone, writes the ID and the gain, and clears the mask.
  info.SetFrameNr(info.frameNr);
  info.SetFrameID(77);
  info.SetGain(2.5);
  const int64_t frameNrWrites = FeatTestWriteCount(infoEntry(rieFrameNr));
  request_->UpdateRequestProperties();
  EXPECT_EQ(FeatTestWriteCount(infoEntry(rieFrameNr)), frameNrWrites);
  EXPECT_EQ(Property(infoEntry(rieFrameID)).readInt64(0), 77);
  EXPECT_DOUBLE_EQ(Property(infoEntry(rieGain_dB)).readDouble(0), 2.5);
  EXPECT_EQ(info.changeMask, 0u);
}

// The address is a plain number that the test never dereferences, so any alignment can be tried
// without real memory. An empty logged text means that no message from the check may appear.
struct UserBufferCase {
  const char* what;
  int memoryMode;
  uintptr_t address;
  int alignment;
  int size;
  int code;
  const char* logged;
};

class UserBufferChecks : public CProcHeadTest, public testing::WithParamInterface<UserBufferCase> {};

// The checks run in a fixed order: memory mode, null address, alignment, size.
TEST_P(UserBufferChecks, InTheirOrder) {
  const UserBufferCase& c = GetParam();
  Property(imageEntry(CImageBuffer::ibMemoryMode)).writeInt(c.memoryMode, 0);
  Property(imageEntry(CImageBuffer::ibData)).writePtr(reinterpret_cast<void*>(c.address), 0);
  Property(imageEntry(CImageBuffer::ibSize)).writeInt(c.size, 0);
  Property(entryIn(driver_->GetInfoList(), dieCaptureBufferAlignment)).writeInt(c.alignment, 0);
  // Capturing starts after the store is set up, so the log holds just what the check itself
  // prints.
  DebugOutputCapture log;
  EXPECT_EQ(request_->ValidateAndConfigureUserBuffer(), c.code);
  // Success alone is not enough: auto mode also returns 0 but leaves the request without a user
  // buffer.
  EXPECT_EQ(request_->HasUserSuppliedBuffer(), c.code == 0 && c.memoryMode == rimmUser);
  if (*c.logged) {
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
  } else {
    EXPECT_EQ(log.text().find("ValidateAndConfigureUserBuffer"), std::string::npos) << log.text();
  }
}

constexpr const char* kSizeZero =
    "kz::CProcHead::ValidateAndConfigureUserBuffer: Someone tried to assign a user buffer with size 0 to request "
    "number 0.\n";

// Cases with several faults pin down the order of the checks. Auto mode passes although the
// address is null, the size is 0 and the alignment of 24 would throw in user mode. 0x10800 leaves
// a remainder of 2048 against 4096 and is reported as misaligned although its size is also 0. An
// alignment of 0 switches that check off, so the odd address 0x10801 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserBufferChecks,
    testing::Values(
        UserBufferCase{"auto mode reads nothing else", rimmAuto, 0, 24, 0, 0, ""},
        UserBufferCase{"null before size", rimmUser, 0, 1, 0, errc::userBufferInvalid,
                       "kz::CProcHead::ValidateAndConfigureUserBuffer: Invalid user buffer assigned to request number 0\n"},
        UserBufferCase{"misaligned before size", rimmUser, 0x10800, 4096, 0, errc::userBufferMisaligned,
                       "Alignment needed: 4096, address got: 0x10800\n"},
        UserBufferCase{"no alignment passes any address", rimmUser, 0x10801, 0, 64, 0, ""},
        UserBufferCase{"size 0", rimmUser, 0x10000, 4096, 0, errc::userBufferSizeZero, kSizeZero},
        UserBufferCase{"negative size", rimmUser, 0x10000, 4096, -5, errc::userBufferSizeZero, kSizeZero},
        UserBufferCase{"aligned", rimmUser, 0x20000, 4096, 4096, 0, ""}),
    [](const testing::TestParamInfo<UserBufferCase>& param) {
      // Googletest accepts only letters, digits and underscores in these names, so "size 0"
      // becomes "size_0". The texts must stay distinct after this replacement.
      std::string name = param.param.what;
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative char values.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST_F(CProcHeadTest, AnAlignmentThatIsNoPowerOfTwoIsAProgrammingError) {
  Property(imageEntry(CImageBuffer::ibMemoryMode)).writeInt(rimmUser, 0);
  Property(imageEntry(CImageBuffer::ibData)).writePtr(reinterpret_cast<void*>(0x1000), 0);
  // 4096 is no multiple of 24 either, but the bad alignment must surface as an exception and not
  // as the error code for a misaligned address.
  Property(entryIn(driver_->GetInfoList(), dieCaptureBufferAlignment)).writeInt(24, 0);
  EXPECT_THROW(request_->ValidateAndConfigureUserBuffer(), std::invalid_argument);
}

TEST_F(CProcHeadTest, AValidUserBufferBecomesTheBufferOfTheUserLayout) {
  std::vector<unsigned char> memory(1000);
  Property(imageEntry(CImageBuffer::ibMemoryMode)).writeInt(rimmUser, 0);
  Property(imageEntry(CImageBuffer::ibData)).writePtr(memory.data(), 0);
  Property(imageEntry(CImageBuffer::ibSize)).writeInt(1000, 0);
  // A vector promises no large alignment, so the requirement is turned off for this address.
  Property(entryIn(driver_->GetInfoList(), dieCaptureBufferAlignment)).writeInt(0, 0);
  ASSERT_EQ(request_->ValidateAndConfigureUserBuffer(), 0);
  // The cast confirms the buffer type, and the address comparison shows that the application's
  // memory is used directly and not copied.
  const auto* buffer = dynamic_cast<const CUserSuppliedBuffer*>(request_->GetUserBufferLayout().GetBuffer());
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetAddress(), memory.data());
  EXPECT_EQ(buffer->GetSize(), 1000u);
}

TEST_F(CProcHeadTest, PreparationFollowsTheSettingAndItsRequestInfoSwitches) {
  // Preparation reads the setting through the bound control, so the binding comes first.
  request_->BindRequestControl(driver_->baseControl);
  request_->PrepareAcquisition();
  // The first preparation has no earlier setting to compare with and counts as a change. A repeat
  // without edits does not.
  EXPECT_TRUE(request_->IsSettingChanged());
  EXPECT_EQ(Property(infoEntry(rieSettingUsed)).readInt(0), driver_->baseSetting);
  EXPECT_EQ(flagsOf(infoEntry(rieFrameNr)) & kFlagInvisible, 0);
  // A switch the device does not support is itself invisible and hides its entry.
  EXPECT_NE(flagsOf(infoEntry(rieFrameID)) & kFlagInvisible, 0);

  request_->PrepareAcquisition();
  EXPECT_FALSE(request_->IsSettingChanged());

  // The switches in this list use the same positions as the information entries they control.
  // Writing 0 to one counts as a changed setting and hides the matching entry at the next
  // preparation.
  const int requestInfo = entryIn(driver_->baseSetting, 5);
  Property(entryIn(requestInfo, rieFrameNr)).writeInt(0, 0);
  request_->PrepareAcquisition();
  EXPECT_TRUE(request_->IsSettingChanged());
  EXPECT_NE(flagsOf(infoEntry(rieFrameNr)) & kFlagInvisible, 0);
}

TEST_F(CProcHeadTest, PreparationResetsThePerAcquisitionFields) {
  request_->BindRequestControl(driver_->baseControl);
  // Each field gets a value other than its reset value, so the checks below cannot pass unless
  // preparation really clears it.
  request_->SetImagePartIndex(2);
  request_->SetUserBufferDeferralCount(3);
  request_->SetUserBufferInstalled(true);
  request_->GetPrepareRecord().intermediateBuffer = true;
  request_->PrepareAcquisition();
  EXPECT_EQ(request_->GetImagePartIndex(), -1);
  EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
  EXPECT_FALSE(request_->IsUserBufferInstalled());
  EXPECT_FALSE(request_->GetPrepareRecord().intermediateBuffer);
}

}  // namespace
}  // namespace kz::test
