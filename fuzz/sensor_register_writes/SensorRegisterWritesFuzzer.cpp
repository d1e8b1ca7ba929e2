// The input's first byte chooses the sensor board (one camera per type code, created when first chosen); then per
// step one byte chooses the segment (or toggles the debug unlock; from 0x80 on, the control managers' sequencer
// and auto-function segments, or a callback between the writes), two bytes the offset in it (a little past its
// end) and four the value, written through the firmware's register entry point. A callback step runs the
// sequencer's frame callback, as the interrupt thread does, or the automatic exposure, gain and white balance
// on a statistic the value spells, as the statistics thread does. Whatever the writes, the firmware neither
// crashes nor hangs, and the camera still answers a read.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Statistics.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/Gmax3265.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/Clock.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace reg = fw::reg;

// The GMAX3265 board: the board map does not reach its driver, so its register road takes the input directly.
constexpr std::uint8_t kGmaxType = 100;
// The sensor types whose drivers the writes reach; a family adds its types here. Of the IMX250 and IMX253
// families one board per table set and timing, within the fuzzer's memory. The rolling-shutter boards come
// after them, so that the inputs of the others keep choosing them; the IMXv3 boards (one per black-level and
// master register layout) after those, then an IMXv4 board with timing values and one with the placeholders.
constexpr std::uint8_t kTypes[] = {39, 45, 46, 56, 57, 83, kGmaxType, 65, 70, 71, 63, 69, 74, 77};
constexpr std::uint32_t kSegments[] = {reg::kIfcRw, reg::kAcRw, reg::kCommonRw};
constexpr std::uint32_t kManagerSegments[] = {reg::kSeqcRw, fw::acm::kIacRw};
constexpr std::uint32_t kSegmentSpan = 0x800;  // every segment here is smaller
constexpr std::uint32_t kManagerSpan = 0x1200;  // the sequencer's set store ends at 0x11D4
constexpr std::size_t kStep = 7, kMaxSteps = 64;

struct Rig {
    Rig() {
        // Sleeps of the bring-up and the waits for idle pass on the machine's clock at once.
        win32::setClockSource({&kz::sim::machineNowNs, &kz::sim::machineSleepUntilNs});
        kz::sim::machineCounter().setManual(true);
        rig = std::make_unique<fwtest::FirmwareRig>(fwtest::FirmwareRigOptions{std::size(kTypes)});
        for (unsigned n = 0; n < std::size(kTypes); ++n) {
            const std::uint8_t record[10] = {kTypes[n], 0, 0, 0, 1, 0, 0, 0, 0, 0};
            std::memcpy(rig->camera(n).i2c().sensorEeprom().bytes(), record, sizeof record);
        }
        // The first camera is created here, so that what the copies hold at exit is set up before this rig
        // and so ends after it.
        camera(0);
    }
    ~Rig() { destroy(0); }
    // A board's camera is created the first time an input chooses it, so that no single input pays for every
    // board's bring-up; it stays. One created after this rig is destroyed at exit before its copy's own
    // statics go, which it registered while it was created: by a handler registered after them.
    fwtest::FirmwareCopy& camera(unsigned n) {
        fwtest::FirmwareCopy& fw = rig->copy(n, false);
        if (!created[n]) {
            const char* id = rig->instanceId(n).c_str();
            if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(n, id) != 0 ||
                fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(n, id) != 0)
                std::abort();
            // Only the input moves the camera.
            fw.stopThreads();
            fw.fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread")();
            created[n] = true;
            if (n != 0) {
                lateCameras().push_back({this, n});
                std::atexit(destroyNewestLateCamera);
            }
        }
        return fw;
    }
    void destroy(unsigned n) {
        if (!created[n])
            return;
        rig->copy(n, false).fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
        created[n] = false;
    }
    struct LateCamera {
        Rig* rig;
        unsigned n;
    };
    static std::vector<LateCamera>& lateCameras() {
        static std::vector<LateCamera>* cameras = new std::vector<LateCamera>;  // outlives every exit handler
        return *cameras;
    }
    // The handlers run newest first, as the cameras were created.
    static void destroyNewestLateCamera() {
        const LateCamera c = lateCameras().back();
        lateCameras().pop_back();
        c.rig->destroy(c.n);
    }
    bool created[std::size(kTypes)] = {};
    std::unique_ptr<fwtest::FirmwareRig> rig;
};

// Per step on the GMAX3265's road: the op byte picks the data mode, the address width and the access, the next
// two bytes and the value's top byte the descriptor, the value the data. A table walk takes its entries from
// the steps that follow.
void gmaxSteps(fwtest::FirmwareCopy& fw, const std::uint8_t* data, std::size_t size) {
    auto open = fw.fn<decltype(GPixelInitRegisterAccess)>("GPixelInitRegisterAccess");
    auto read = fw.fn<decltype(GPixelRegisterRead)>("GPixelRegisterRead");
    auto write = fw.fn<decltype(GPixelRegisterWrite)>("GPixelRegisterWrite");
    auto modify = fw.fn<decltype(GPixelRegisterReadModifyWrite)>("GPixelRegisterReadModifyWrite");
    auto walk = fw.fn<decltype(GPixelRegisterInitializationLoop)>("GPixelRegisterInitializationLoop");
    constexpr std::uint32_t kAddressBits[] = {7, 8, 15};
    for (std::size_t at = 1, steps = 0; at + kStep <= size && steps < kMaxSteps; at += kStep, ++steps) {
        const std::uint8_t op = data[at];
        std::uint32_t value = 0;
        std::memcpy(&value, data + at + 3, 4);
        const std::uint32_t desc = std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 | value >> 24;
        open(1 + (op >> 2 & 1), kAddressBits[(op >> 3) % 3]);
        switch (op % 4) {
            case 0: {
                std::uint32_t out = 0;
                read(desc, &out);
                break;
            }
            case 1:
                write(desc, value);
                break;
            case 2:
                modify(desc, value);
                break;
            default: {
                // Two tables from the steps after this one, each ended by a terminator of ours.
                GPixelInitEntry common[9] = {}, depth[9] = {};
                std::size_t n = 0;
                for (std::size_t e = at + kStep; e + 8 <= size && n < 8; e += 8, ++n) {
                    std::memcpy(&common[n].desc, data + e, 4);
                    std::memcpy(&depth[n].value, data + e + 4, 4);
                    common[n].value = depth[n].value;
                    depth[n].desc = common[n].desc ^ 1;
                }
                walk(common, depth, depth, depth, 8 + 2 * (op >> 6));
                return;
            }
        }
    }
}

// Bit 0 of the value: the frame callback, or a statistic with brightness (bits 1 to 7, a little past 100) and
// the colour means (one byte each: R, G, B) that the statistics core's histograms can give.
void callback(fwtest::FirmwareCopy& fw, std::uint32_t value) {
    if ((value & 1) == 0) {
        fw.fn<decltype(SEQM_FrameCallback)>("SEQM_FrameCallback")(nullptr, 0);
        return;
    }
    StatisticResult result{};
    result.brightness = value >> 1 & 0x7F;
    result.meanR = static_cast<float>(value >> 8 & 0xFF);
    result.meanG1 = result.meanG2 = static_cast<float>(value >> 16 & 0xFF);
    result.meanB = static_cast<float>(value >> 24);
    fw.fn<decltype(AcquisitionCtrlStatisticsCallback)>("AcquisitionCtrlStatisticsCallback")(
        fw.fn<decltype(ACM_GetAutoControlRecord)>("ACM_GetAutoControlRecord")(), &result);
    fw.fn<decltype(AutoWhiteBalance)>("AutoWhiteBalance")(nullptr, &result);
}

// The rig and its first camera are made before the first input, so that their bring-up (slow under the
// sanitizers) does not count against an input's time limit.
Rig& theRig() {
    static Rig rig;
    return rig;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    theRig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Rig& rig = theRig();
    if (size == 0)
        return 0;
    const unsigned n = data[0] % std::size(kTypes);
    fwtest::FirmwareCopy& fw = rig.camera(n);
    if (kTypes[n] == kGmaxType)
        gmaxSteps(fw, data, size);
    auto write = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
    auto read = fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead");
    bool unlocked = false;
    for (std::size_t at = 1, steps = 0; at + kStep <= size && steps < kMaxSteps; at += kStep, ++steps) {
        const std::uint8_t op = data[at];
        std::uint32_t value = 0;
        std::memcpy(&value, data + at + 3, 4);
        if (op % 4 == 3) {
            unlocked = !unlocked;
            const std::uint32_t unlock = unlocked ? reg::kDefaultDebugUnlock : 0;
            write(reg::kKzRw + reg::kz::kDebugCapability, &unlock, 4);
            continue;
        }
        const bool manager = op >= 0x80;
        if (manager && op % 4 == 2) {
            callback(fw, value);
            continue;
        }
        const std::uint32_t offset = (data[at + 1] | data[at + 2] << 8) % (manager ? kManagerSpan : kSegmentSpan);
        const std::uint32_t segment = manager ? kManagerSegments[op % 4 % 2] : kSegments[op % 4];
        write(segment + offset, &value, 4);
    }
    std::uint32_t width = 0;
    if (read(reg::kIfcRw + reg::ifc::kWidth, &width, 4) != 0)
        std::abort();
    return 0;
}
