#pragma once

#include "driver/CDeviceFuncObj.h"
#include "driver/CDriver.h"
#include "driver/CFuncObj.h"
#include "driver/CProcHead.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Property.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace kz::test {

class NullDevice : public CDeviceFuncObj {
 public:
  explicit NullDevice(CDriver& driver) : CDeviceFuncObj(driver) {}
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
  int GetOutputColorModel(int) override { return 1; }
};

class NullStage : public CFuncObj {
 public:
  NullStage(CDriver& driver, const std::string& name, int16_t position) : CFuncObj(driver, name) {
    SetChainPosition(position);
  }
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
};

// Makes the device object of a test driver; one that makes none leaves the driver without a chain.
using DeviceObjectFactory = std::function<std::unique_ptr<CDeviceFuncObj>(CDriver&)>;

// A driver started as a device starts it, as far as the requests need: a device object (a NullDevice
// unless a factory is given) with two stages behind it, the request template, the public lists, a
// setting "Base" bound to the request control "Base", and the request array. The worker thread is a
// start-up step of its own (StartWorkerThread).
class RequestTestDriver : public CDriver {
 public:
  explicit RequestTestDriver(DeviceBase& device, const DeviceObjectFactory& makeDevice = {}) : CDriver(device) {
    std::unique_ptr<CDeviceFuncObj> deviceObject = makeDevice ? makeDevice(*this) : std::make_unique<NullDevice>(*this);
    if (deviceObject) {
      SetDeviceFuncObject(std::move(deviceObject));
      InsertCustomFuncObject({std::make_unique<NullStage>(*this, "Mirror", 1), foiDevice, foiMirror});
      InsertCustomFuncObject({std::make_unique<NullStage>(*this, "LUT", 2), foiMirror, foiLUT});
    }
    CreateRecommendedLists();
    CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
    CreateSettingLists(4, -1);
    baseSetting = Component(GetSettingList()).createListCopyEx(Component(GetSettingTemplate()), "Base", kEntryAny);
    baseControl = Component(GetImageRequestCtrlList()).firstChild();
    Property(Component(Component(baseControl).firstChild()).listEntry(rceSetting)).writeInt(baseSetting, 0);
    UpdateRequestArray();
  }
  // As a device subclass does: its objects stop before the worker, the worker before the driver goes.
  ~RequestTestDriver() override {
    ShutdownAllFuncObjects();
    StopWorkerThread();
  }

  // Takes a request out of the free list, as sending it would.
  void TakeRequest(CProcHead* request) {
    CLockGuard<CCriticalSection> lock(FreeRequestLock());
    FreeRequests().remove(request);
  }
  void WriteRequestCount(int count) {
    Property(Component(Component(GetSystemList()).firstChild()).listEntry(seRequestCount)).writeInt(count, 0);
  }
  int ReadRequestCount() const {
    return Property(Component(Component(GetSystemList()).firstChild()).listEntry(seRequestCount)).readInt(0);
  }

  int baseSetting = -1;
  int baseControl = -1;
};

// Lets the test device's log writer write warnings and errors to the debug output, where a test captures them.
inline void enableDeviceLog(const std::filesystem::path& dataDir) {
  std::ofstream(dataDir / "Logs" / "kzDebugFlags.kzd")
      << R"(<DebugWriterList><DebugWriter name="phantomcam-000" flags="111111" outputmask="010" /></DebugWriterList>)";
}

// A clean store with a device, its started driver and the driver's first request; the device log is captured.
class RequestFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    enableDeviceLog(dataDir_);
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<RequestTestDriver>(*device_);
    request_ = driver_->GetRequest(0);
  }
  void TearDown() override {
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<RequestTestDriver> driver_;
  CProcHead* request_ = nullptr;
};

// The entry at a position of the list that a list entry stands for.
inline int entryIn(int list, int position) { return Component(Component(list).firstChild()).listEntry(uint16_t(position)); }

}  // namespace kz::test
