#pragma once

// Simulated PCIe cameras with the kernel driver bound, each served by its own copy of the firmware library,
// loaded by full path and bound by name as the producer binds it. One rig per test: it gives the test
// process a simulation root and a namespace of named objects of its own, and shuts the kernel down when it
// goes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/Library.h"
#include "KzTestPaths.h"

namespace fwtest {

namespace kk = kz::kernel;
namespace sim = kz::sim;

// One loaded copy of a firmware library. Its names are bound by name; a missing one throws.
class FirmwareCopy {
public:
    explicit FirmwareCopy(const std::filesystem::path& file) : file_(file) {
        library_ = win32::Library::load(file.string(), win32::LibrarySearch::standard);
        if (!library_) throw std::runtime_error("cannot load " + file.string() + ": " + win32::Library::lastError());
    }

    // The exported function `name`, typed as its declaration: fn<decltype(IoRead32)>("IoRead32").
    template <class F>
    F* fn(const char* name) const {
        return reinterpret_cast<F*>(symbol(name));
    }
    template <class T>
    T& data(const char* name) const {
        return *static_cast<T*>(symbol(name));
    }
    bool has(const char* name) const { return library_->symbol(name) != nullptr; }
    const std::filesystem::path& file() const { return file_; }

    // Ends what may still run inside the copy before it is unloaded.
    void stopThreads() const {
        if (has("InterruptThreadDelete")) fn<void()>("InterruptThreadDelete")();
        if (has("TimerThreadDelete")) fn<void()>("TimerThreadDelete")();
        if (has("UartPause")) fn<void()>("UartPause")();
    }

private:
    void* symbol(const char* name) const {
        void* s = library_->symbol(name);
        if (!s) throw std::runtime_error(std::string("missing export ") + name);
        return s;
    }

    std::filesystem::path file_;
    std::unique_ptr<win32::Library> library_;
};

// The firmware build under test, as the test's registration names it in KZ_FIRMWARE_VARIANT ("T", the
// default, or "G"), with the board family its cameras get.
struct FirmwareVariant {
    char letter;
    std::uint8_t boardFamily;
    std::string library;
};

inline const FirmwareVariant& firmwareVariant() {
    static const FirmwareVariant variant = [] {
        const char* chosen = std::getenv("KZ_FIRMWARE_VARIANT");
        const std::string name = chosen ? chosen : "";
        if (name == "G") {
#ifdef KZ_FIRMWARE_G_PATH
            return FirmwareVariant{'G', 1, KZ_FIRMWARE_G_PATH};
#else
            throw std::runtime_error("this program was built without the variant G library");
#endif
        }
        if (!name.empty() && name != "T")
            throw std::runtime_error("KZ_FIRMWARE_VARIANT is T or G, not " + name);
        return FirmwareVariant{'T', 4, KZ_FIRMWARE_T_PATH};
    }();
    return variant;
}

struct FirmwareRigOptions {
    unsigned cameras = 1;
    sim::QuillCameraConfig camera{};
    // The cameras' board family; when not given, the variant's, unless `camera` names a family other than
    // the default one.
    std::optional<std::uint8_t> boardFamily{};
    // The build whose copies the rig loads; the one the registration names when not given.
    std::optional<FirmwareVariant> variant{};
};

class FirmwareRig {
public:
    explicit FirmwareRig(FirmwareRigOptions options = {}) : variant_(options.variant.value_or(firmwareVariant())) {
        static int counter = 0;
        const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
        root_ = std::filesystem::temp_directory_path() / ("kzsim-firmware-" + tag);
        std::filesystem::create_directories(root_ / "copies");
        ::setenv(sim::kSimulationRootVariable, root_.c_str(), 1);
        // "IOEvent0" and its kin of this process never meet those of a test running beside it.
        ::setenv("KZ_NAMED_OBJECT_NAMESPACE", ("fwrig-" + tag).c_str(), 1);
        for (unsigned n = 0; n < options.cameras; ++n) {
            sim::QuillCameraConfig config = options.camera;
            if (options.boardFamily)
                config.boardFamily = *options.boardFamily;
            else if (config.boardFamily == sim::QuillCameraConfig{}.boardFamily)
                config.boardFamily = variant_.boardFamily;
            if (config.serialNumber) *config.serialNumber += n;  // each camera its own PCI serial number
            cameras_.push_back(std::make_shared<sim::QuillCamera>(config));
            sim::PciBus::instance().plugIn(cameras_.back());
        }
        kk::DriverPackage package{quill::kServiceName, KZ_QUILL_DRIVER_PATH,
                                  {quill::kHardwareIds[0], quill::kHardwareIds[1]}};
        kernel().installDriver(package);
        kernel().rescan();
        for (const auto& camera : cameras_) instanceIds_.push_back(instanceIdOf(*camera));
    }

    ~FirmwareRig() {
        for (auto& copy : copies_) {
            if (!copy) continue;
            copy->stopThreads();
            if (copy->has("fpgauio_cleanup")) copy->fn<std::int32_t()>("fpgauio_cleanup")();
        }
        copies_.clear();
        for (const auto& camera : cameras_) sim::PciBus::instance().pullOut(camera);
        kernel().rescan();
        kernel().shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    FirmwareRig(const FirmwareRig&) = delete;
    FirmwareRig& operator=(const FirmwareRig&) = delete;

    static kk::Kernel& kernel() { return kk::Kernel::instance(); }
    sim::QuillCamera& camera(unsigned n = 0) const { return *cameras_.at(n); }
    const std::string& instanceId(unsigned n = 0) const { return instanceIds_.at(n); }
    unsigned cameras() const { return static_cast<unsigned>(cameras_.size()); }

    // The library copy of camera n, copied as the producer names copies ("kzOrbaQUILL.T<n>.so" or
    // "kzOrbaQUILL.G<n>.so", the variant's) and loaded by its full path; the copy stands for the camera's index
    // (g_devIndex) as an initialised copy does, unless it is loaded unbound, as the producer loads it before
    // its init.
    FirmwareCopy& copy(unsigned n = 0, bool bound = true) {
        if (copies_.size() <= n) copies_.resize(n + 1);
        if (!copies_[n]) {
            const FirmwareVariant& variant = variant_;
            const std::filesystem::path file =
                root_ / "copies" / ("kzOrbaQUILL." + std::string(1, variant.letter) + std::to_string(n) + ".so");
            std::filesystem::copy_file(variant.library, file, std::filesystem::copy_options::overwrite_existing);
            copies_[n] = std::make_unique<FirmwareCopy>(file);
            if (bound)
                copies_[n]->data<std::uint32_t>("g_devIndex") = n;
        }
        return *copies_[n];
    }

    // Opens copy n's handle to its camera's driver; the function's result.
    std::int32_t open(unsigned n = 0) {
        return copy(n).fn<std::int32_t(std::uint32_t, const char*)>("fpgauio_init")(n, instanceId(n).c_str());
    }

    const std::filesystem::path& root() const { return root_; }

private:
    static std::string instanceIdOf(const sim::QuillCamera& camera) {
        char position[16];
        std::snprintf(position, sizeof position, "%02X%02X%02X", camera.busNumber(), camera.deviceNumber(),
                      camera.functionNumber());
        for (const auto& node : kernel().deviceNodes()) {
            const std::string& id = node.instanceId;
            if (!node.removed && node.hardwareIds.front() == camera.hardwareIds().front() && id.size() >= 6 &&
                id.compare(id.size() - 6, 6, position) == 0)
                return id;
        }
        throw std::runtime_error("camera not found");
    }

    FirmwareVariant variant_;
    std::filesystem::path root_;
    std::vector<std::shared_ptr<sim::QuillCamera>> cameras_;
    std::vector<std::string> instanceIds_;
    std::vector<std::unique_ptr<FirmwareCopy>> copies_;
};

}  // namespace fwtest
