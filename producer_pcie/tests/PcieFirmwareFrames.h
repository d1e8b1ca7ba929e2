#pragma once

// The camera's own firmware library behind the producer in this process, its sensor streaming as a consumer
// meets it: features by name through Aravis's evaluator on the remote port (the ArvDevice adapter), frames
// through the consumer harness in the standard order. The simulated camera, the library's registers and its
// events live in this process, so a test sees and drives all three.
//
// The camera's sensor is the unknown one, which is not free-run capable: its controller's frame-rate timer
// stays off and the sensor runs on its own timing, the frame period the camera is given here.

#include <arv.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"
#include "platform/gentl/GenTLConsumer.h"
#include "platform/hardware/IoProgGenCore.h"

class PcieFirmwareFrames : public PcieRig {
protected:
    static constexpr int64_t kFramePeriodNs = 10'000'000;
    static constexpr uint64_t kFrameTimeoutMs = 5000;

    void SetUp() override { setUpCamera(0xA0); }
    // `fit` prepares the plugged camera (its sensor board's EEPROM, say) before the producer first meets it.
    void setUpCamera(uint64_t serial, int64_t framePeriodNs = kFramePeriodNs,
                     const std::function<void(kz::sim::QuillCamera&)>& fit = {}) {
        setUpIn(KZ_FIRMWARE_T_DIR);
        RigCamera camera = rigCamera(4, serial);
        camera.config.sensorFramePeriodNs = framePeriodNs;
        plug({camera});
        if (fit)
            fit(this->camera());
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        libraryOpen_ = true;
        harness_ = std::make_unique<gentl::Acquisition>(api_);
        ASSERT_NO_THROW(harness_->open("0"));
        aravis_ = std::make_unique<gentl::AravisPort>(api_, harness_->remotePort());
    }
    void TearDown() override {
        aravis_.reset();
        if (harness_) {
            EXPECT_NO_THROW(harness_->close());
            harness_.reset();
        }
        if (libraryOpen_)
            GCCloseLib();
        PcieRig::TearDown();
    }

    kz::sim::QuillCamera& camera() { return *cameras_.at(0); }
    kz::sim::IoProgGenCore& io() { return camera().ioProgGen(); }
    DEV_HANDLE device() const { return harness_->device(); }
    ArvDevice* dev() const { return aravis_->device(); }
    ArvGc* genicam() const { return aravis_->genicam(); }

    static bool ok(GError* error, const std::string& what) {
        EXPECT_EQ(nullptr, error) << what << ": " << (error ? error->message : "");
        const bool fine = error == nullptr;
        g_clear_error(&error);
        return fine;
    }
    void choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        ok(error, std::string(name) + "=" + entry);
    }
    std::string chosen(const char* name) {
        GError* error = nullptr;
        const char* value = arv_device_get_string_feature_value(dev(), name, &error);
        ok(error, name);
        return value ? value : "";
    }
    void flag(const char* name, bool on) {
        GError* error = nullptr;
        arv_device_set_boolean_feature_value(dev(), name, on, &error);
        ok(error, name);
    }
    bool flag(const char* name) {
        GError* error = nullptr;
        const bool on = arv_device_get_boolean_feature_value(dev(), name, &error);
        ok(error, name);
        return on;
    }
    void set(const char* name, int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(dev(), name, value, &error);
        ok(error, name);
    }
    int64_t get(const char* name) {
        GError* error = nullptr;
        const int64_t value = arv_device_get_integer_feature_value(dev(), name, &error);
        ok(error, name);
        return value;
    }
    void setFloat(const char* name, double value) {
        GError* error = nullptr;
        arv_device_set_float_feature_value(dev(), name, value, &error);
        ok(error, name);
    }
    double getFloat(const char* name) {
        GError* error = nullptr;
        const double value = arv_device_get_float_feature_value(dev(), name, &error);
        ok(error, name);
        return value;
    }
    void execute(const char* name) {
        GError* error = nullptr;
        arv_device_execute_command(dev(), name, &error);
        ok(error, name);
    }

    // Buffers of PayloadSize announced and queued, the stream started, then the camera's AcquisitionStart. A
    // restart queues the same buffers again, all of them: the payload must not have grown meanwhile.
    void startFrames(size_t buffers = 4) {
        if (harness_->stream() == nullptr) {
            const int64_t payload = get("PayloadSize");
            ASSERT_GT(payload, 0);
            ASSERT_NO_THROW(harness_->prepare(buffers, static_cast<size_t>(payload)));
        } else {
            ASSERT_EQ(GC_ERR_SUCCESS, DSFlushQueue(harness_->stream(), ACQ_QUEUE_ALL_TO_INPUT))
                << lastErrorText();
        }
        ASSERT_NO_THROW(harness_->start());
        execute("AcquisitionStart");
    }
    // The next delivered frame; its buffer goes back to the stream with requeue().
    gentl::Frame nextFrame() {
        gentl::Frame frame;
        EXPECT_NO_THROW(frame = harness_->next(kFrameTimeoutMs));
        return frame;
    }
    void requeue(const gentl::Frame& frame) { EXPECT_NO_THROW(harness_->requeue(frame)); }
    // `count` frames, each copied out of its buffer and the buffer requeued.
    struct Taken {
        gentl::Frame facts;
        std::vector<uint8_t> image;
        std::vector<SINGLE_CHUNK_DATA> chunks;
        std::vector<uint8_t> data;  // the whole buffer as filled, for the chunks' offsets
    };
    std::vector<Taken> takeFrames(size_t count) {
        std::vector<Taken> taken;
        for (size_t i = 0; i < count; ++i) {
            const gentl::Frame frame = nextFrame();
            if (frame.buffer == nullptr)
                break;
            Taken t;
            t.facts = frame;
            if (!frame.incomplete) {
                const size_t imageBytes = frame.width * frame.height * bytesPerPixel(frame.pixelFormat);
                t.image.assign(frame.data, frame.data + std::min(imageBytes, frame.sizeFilled));
                EXPECT_NO_THROW(t.chunks = harness_->chunks(frame));
                size_t end = frame.sizeFilled;
                for (const SINGLE_CHUNK_DATA& c : t.chunks)
                    end = std::max(end, static_cast<size_t>(c.ChunkOffset) + c.ChunkLength);
                t.data.assign(frame.data, frame.data + end);
            }
            t.facts.data = nullptr;  // the buffer is the stream's again
            requeue(frame);
            taken.push_back(std::move(t));
        }
        return taken;
    }
    void stopFrames() {
        execute("AcquisitionStop");
        EXPECT_NO_THROW(harness_->stop());
    }
    static size_t bytesPerPixel(uint64_t pixelFormat) { return ((pixelFormat >> 16) & 0xFF) / 8; }

    const gentl::GenTLFunctions api_ = linkedExports();  // the harness and the adapter keep a pointer to it
    std::unique_ptr<gentl::Acquisition> harness_;
    std::unique_ptr<gentl::AravisPort> aravis_;
    bool libraryOpen_ = false;
};
