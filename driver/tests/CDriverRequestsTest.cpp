/*
 * Checks how a driver creates, numbers and resizes its requests, and how it places an
 * application's own memory into them. The entries below "Requests", the request array, the free
 * count and the data each stage keeps per request have to agree after a resize, so the tests
 * compare several of these. The second fixture attaches a user buffer to request 0 and calls the
 * InstallBuffer form that may redirect the caller's layout pointer. The last test covers the scope
 * object that holds a lock for the length of a block.
 */
#include "driver/CDriver.h"

#include "driver/BufferInstallationScope.h"

#include "driver/CProcHead.h"
#include "driver/ImageLayout2D.h"
#include "driver/UserSuppliedBuffer.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/DebugOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class CDriverRequestsTest : public RequestFixture {
 protected:
  // Names of the entries of "Requests" in their order.
  std::vector<std::string> requestNames() const {
    std::vector<std::string> names;
    // Follows the sibling links from the first child; the handle -1 marks the end.
    for (int e = Component(driver_->GetRequestsList()).firstChild(); e != -1; e = Component(e).nextSibling()) {
      names.push_back(Component(e).name());
    }
    return names;
  }

  // Resizing takes two steps: the wanted count is written first, then the array is brought in line
  // with it. A refused change shows up as a count written back.
  void resize(int count) {
    driver_->WriteRequestCount(count);
    driver_->UpdateRequestArray();
  }

};

// The lines of the first component named `name` and of everything below it, indented from column 0.
std::string subtree(const std::string& dump, const std::string& name) {
  std::istringstream in(dump);
  std::string line, out;
  // As long as this is npos the component has not been found yet; afterwards it is the column the
  // component starts in.
  size_t indent = std::string::npos;
  while (std::getline(in, line)) {
    const size_t at = line.find_first_not_of(' ');
    if (indent == std::string::npos) {
      // The name follows "] " and must itself be followed by a space, so that "Entry 1" does not
      // match "Entry 10".
      const size_t close = line.find("] ");
      if (close == std::string::npos || line.compare(close + 2, name.size() + 1, name + " ") != 0) continue;
      indent = at;
    } else if (at <= indent) {
      // A line at the same column or further left belongs to the next component and ends the
      // subtree.
      break;
    }
    out += line.substr(indent) + "\n";
  }
  return out;
}

TEST_F(CDriverRequestsTest, ARequestEntryAndTheRequestInfoSwitchesFollowTheDesignTables) {
  const std::string dump = storeDump();
  // The golden file holds both subtrees one after the other, so the order of the two calls
  // matters.
  EXPECT_EQ(subtree(dump, "Entry 0") + subtree(dump, "RequestInfo"), readFixture(testDataPath("RequestTree.golden")));
}

TEST_F(CDriverRequestsTest, ANewDriverHasItsRequestsIdleAndFreeAndAnInvisibleLayoutRequest) {
  EXPECT_EQ(requestNames(), (std::vector<std::string>{"Entry 0", "Entry 1", "Entry 2", "Entry 3"}));
  ASSERT_EQ(driver_->GetRequestCount(), 4u);
  EXPECT_EQ(driver_->GetFreeRequestCount(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(driver_->GetRequest(size_t(i))->GetRequestNr(), i);
    EXPECT_EQ(driver_->GetRequest(size_t(i))->GetState(), rsIdle);
  }
  // The layout request is kept in the info list, apart from the four countable ones. Its number -1
  // cannot be mistaken for an index.
  const int layout = entryIn(driver_->GetInfoList(), dieCurrentRequestLayout);
  EXPECT_EQ(Component(layout).name(), "CurrentRequestLayout");
  EXPECT_NE(flagsOf(layout) & kFlagInvisible, 0);
  EXPECT_NE(flagsOf(entryIn(layout, reState)) & kFlagInvisible, 0);
  ASSERT_NE(driver_->GetLayoutRequest(), nullptr);
  EXPECT_EQ(driver_->GetLayoutRequest()->GetRequestNr(), -1);
}

TEST_F(CDriverRequestsTest, ResizesUpAndDownAtTheEnd) {
  resize(6);
  EXPECT_EQ(requestNames(),
            (std::vector<std::string>{"Entry 0", "Entry 1", "Entry 2", "Entry 3", "Entry 4", "Entry 5"}));
  EXPECT_EQ(driver_->GetRequest(5)->GetRequestNr(), 5);
  EXPECT_EQ(driver_->GetFreeRequestCount(), 6u);
  // The stage's data grows and shrinks with the number of requests, one item for each.
  EXPECT_EQ(driver_->GetFuncObject(foiMirror)->DataCount(), 6u);

  // Requests are removed from the end, so the remaining numbers stay without gaps and still equal
  // the indices.
  resize(2);
  EXPECT_EQ(requestNames(), (std::vector<std::string>{"Entry 0", "Entry 1"}));
  EXPECT_EQ(driver_->GetRequestCount(), 2u);
  EXPECT_EQ(driver_->GetFreeRequestCount(), 2u);
  EXPECT_EQ(driver_->GetFuncObject(foiMirror)->DataCount(), 2u);

  // The request added after the reduction takes up the next free number, 2, again.
  resize(3);
  EXPECT_EQ(requestNames(), (std::vector<std::string>{"Entry 0", "Entry 1", "Entry 2"}));
  EXPECT_EQ(driver_->GetRequest(2)->GetRequestNr(), 2);
}

TEST_F(CDriverRequestsTest, AReductionWhileRequestsAreInUseIsRefusedAndWritesTheCountBack) {
  // Request 1 would survive a reduction to 2, yet it blocks it: what counts is that a request is
  // in use, not which one.
  CProcHead* inUse = driver_->GetRequest(1);
  driver_->TakeRequest(inUse);
  inUse->SetState(rsReady, rsIdle, true);
  DebugOutputCapture log;
  resize(2);
  EXPECT_EQ(driver_->GetRequestCount(), 4u);
  EXPECT_EQ(requestNames().size(), 4u);
  // The property must not keep the refused 2, or it would contradict the array, which still has 4
  // requests.
  EXPECT_EQ(driver_->ReadRequestCount(), 4);
  EXPECT_NE(log.text().find("kz::CDriver::UpdateRequestArray: Request count cannot be reduced as 1 requests are "
                            "currently in use.\n"),
            std::string::npos)
      << log.text();
}

TEST_F(CDriverRequestsTest, EveryStageBehindTheDeviceHasAResultEntryAtItsChainPosition) {
  // A stage's result is looked up by its chain position. The list has just two children, so the
  // device has no entry of its own.
  const int results = entryIn(entryIn(driver_->GetRequest(0)->GetListHandle(), reInfo), rieImageProcessingResults);
  EXPECT_EQ(Component(entryIn(results, 1)).name(), "Mirror");
  EXPECT_EQ(Component(entryIn(results, 2)).name(), "LUT");
  EXPECT_EQ(Component(results).childCount(), 2);
}

TEST_F(CDriverRequestsTest, ADeviceThatFillsTheGainGetsAVisibleWritableSwitch) {
  // The fixture's driver refers to the old device and has to go before the device is replaced.
  driver_.reset();
  device_ = std::make_unique<TestDevice>(hostList_, "VD000002");
  struct Device : CDriver {
    // The default request is created in this constructor because a virtual call from the base
    // constructor would not yet reach the override below.
    explicit Device(DeviceBase& d) : CDriver(d) { CreateDefRequest(GetSettingTemplate(), GetRequestTemplate()); }
    bool IsRequestInfoFeatureSupported(int position) const override { return position == rieGain_dB; }
  };
  std::unique_ptr<CDriver> plain = std::make_unique<Device>(*device_);
  const int requestInfo = Component(Component(plain->GetSettingTemplate()).firstChild()).findChild("RequestInfo");
  // The mask leaves out the other flag bits. 0x10 marks an entry as invisible: it is clear for the
  // gain, which this driver supports, and set for the exposure time, which it does not. The frame
  // number is visible too but lacks the bit 0x2 that the gain has.
  EXPECT_EQ(flagsOf(entryIn(requestInfo, rieGain_dB)) & 0x17, 0x7);
  EXPECT_EQ(flagsOf(entryIn(requestInfo, rieExposeTime_us)) & 0x17, 0x17);
  EXPECT_EQ(flagsOf(entryIn(requestInfo, rieFrameNr)) & 0x17, 0x5);
}

class RequestFormOfInstallBuffer : public CDriverRequestsTest {
 protected:
  void SetUp() override {
    CDriverRequestsTest::SetUp();
    request_ = driver_->GetRequest(0);
    // The user buffer wraps memory_ without owning it. Only request 0 gets one, which leaves
    // request 1 for the case without.
    request_->GetUserBufferLayout().AttachBuffer(std::make_unique<CUserSuppliedBuffer>(memory_.data(), memory_.size()));
  }

  std::vector<unsigned char> memory_ = std::vector<unsigned char>(4096);
  CProcHead* request_ = nullptr;
  // The layout a caller brings along; it is used as long as no user buffer takes its place.
  CImageLayout2D own_{ibpfMono8};
};

TEST_F(RequestFormOfInstallBuffer, PutsTheUserBufferIntoTheSlotOnceTheDeferralsAreUsedUp) {
  // One deferral means that the first installation still goes into the caller's layout and uses
  // the count up.
  request_->SetUserBufferDeferralCount(1);
  // The pointer is passed by reference, so the call can make it point to the request's user
  // layout.
  CImageLayout2D* slot = &own_;
  driver_->InstallBuffer(*request_, slot, ibpfMono8, 16, 8, false, 0, 0, 0);
  EXPECT_EQ(slot, &own_);
  EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
  ASSERT_NE(own_.GetBuffer(), nullptr);
  EXPECT_EQ(own_.GetBuffer()->GetLockCount(), 1);

  driver_->InstallBuffer(*request_, slot, ibpfMono8, 16, 8, false, 0, 0, 0);
  EXPECT_EQ(slot, &request_->GetUserBufferLayout());
  EXPECT_TRUE(request_->IsUserBufferInstalled());
  // The image goes straight into the application's memory, at its very start. 16 x 8 pixels of one
  // byte make 128 bytes.
  EXPECT_EQ(slot->GetBuffer()->GetAlignedPointer(), memory_.data());
  EXPECT_EQ(slot->GetSize(), 128u);
}

TEST_F(RequestFormOfInstallBuffer, ASecondInstallationInOneAcquisitionIsLogged) {
  CImageLayout2D* slot = &own_;
  // Without a deferral the first call already installs the user buffer, so the second one, with no
  // new acquisition in between, is the repetition that gets logged.
  driver_->InstallBuffer(*request_, slot, ibpfMono8, 16, 8, false, 0, 0, 0);
  DebugOutputCapture log;
  driver_->InstallBuffer(*request_, slot, ibpfMono8, 16, 8, false, 0, 0, 0);
  EXPECT_NE(log.text().find("kz::CDriver::InstallBuffer: Internal error: The driver tried to install a user supplied "
                            "buffer more than once for the current acquisition into request number 0.\n"),
            std::string::npos)
      << log.text();
  // The repetition is reported but not refused: the slot still leads to the user buffer.
  EXPECT_EQ(slot, &request_->GetUserBufferLayout());
}

TEST_F(RequestFormOfInstallBuffer, WithoutAUserBufferItIsTheFirstForm) {
  CProcHead* other = driver_->GetRequest(1);
  CImageLayout2D* slot = &own_;
  driver_->InstallBuffer(*other, slot, ibpfMono16, 10, 10, true, 0, 0, 0);
  EXPECT_EQ(slot, &own_);
  EXPECT_FALSE(other->IsUserBufferInstalled());
  // 10 x 10 pixels of two bytes each make 200 bytes, in the caller's own layout and locked once.
  EXPECT_EQ(own_.GetSize(), 200u);
  EXPECT_EQ(own_.GetBuffer()->GetLockCount(), 1);
}

TEST_F(CDriverRequestsTest, TheInstallationScopeHoldsOneLockForItsLength) {
  CImageLayout2D kept(ibpfMono8);
  {
    // The false before the zeros means that the buffer stays when released, so leaving the block
    // takes the count to 0 and keeps the memory for later use.
    BufferInstallationScope scope(*driver_, &kept, ibpfMono8, 8, 8, false, 0, 0, 0);
    EXPECT_TRUE(scope.InstalledAnew());
    EXPECT_EQ(kept.GetBuffer()->GetLockCount(), 1);
  }
  ASSERT_NE(kept.GetBuffer(), nullptr);
  EXPECT_EQ(kept.GetBuffer()->GetLockCount(), 0);

  // Here the buffer is to be deleted when released. The scope held the last lock, so its end also
  // empties the layout.
  CImageLayout2D temporary(ibpfMono8);
  { BufferInstallationScope scope(*driver_, &temporary, ibpfMono8, 8, 8, true, 0, 0, 0); }
  EXPECT_EQ(temporary.GetBuffer(), nullptr);
}

}  // namespace
}  // namespace kz::test
