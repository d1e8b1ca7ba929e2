#pragma once

// The image statistics: the FPGA's statistics core ("/dev/vs_statistic_0") bins an area of interest of every
// requested frame (one 256-bin histogram, or four 64-bin ones per Bayer colour), and the "Statistic" thread
// turns its histograms into a brightness in percent and per-colour means for the registered callbacks.
//
// Thread-safe. One statistics lock, taken last (no other lock is taken under it but the register access's),
// guards the settings, the brightness method, colour filter and gains, the core's control-word copy and its
// register 0: the interrupt thread (acknowledge, configure), the "Statistic" thread (re-request) and the
// sensor layer's setters all read-modify-write them. The usage count and the interrupt counter are atomics.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

struct VsStatisticDevice {
    FpgaCoreDevice head;
    std::uint8_t pixelsPerBeat;
    std::uint8_t irq;
    std::uint8_t dataWidth;
    std::uint32_t histogramLengthLog2;   // 8: 256 bins
    std::uint32_t pictureSizeLimitLog2;  // 32: no limit
    std::uint32_t histogramOffsetX2;     // twice the histograms' offset from the base
    std::uint32_t samplesDivisor;
    std::uint32_t control;  // copy of register 0
    std::uint16_t pictureWidth, pictureHeight;
    std::uint16_t aoiX, aoiY, aoiWidth, aoiHeight;
};

// In this order; each maps to one control bit.
struct StatisticSettings {
    std::uint8_t highlightAoi;
    std::uint8_t newStatistic;
    std::uint8_t colourMode;
    std::uint8_t fieldModeA;
    std::uint8_t fieldModeB;
    std::uint8_t allWhite;
};
static_assert(sizeof(StatisticSettings) == 6);

// What the callbacks get; the first 16 bytes are not the service's.
struct StatisticResult {
    std::uint8_t reserved[16];
    float meanR, meanG1, meanG2, meanB;
    std::uint32_t brightness;  // percent
    std::uint32_t sequence;    // statistics delivered so far
};
static_assert(sizeof(StatisticResult) == 40);

// Called on the "Statistic" thread; the record is valid for the call.
typedef void (*StatisticCallback)(void* context, const StatisticResult* result);

// Register byte offsets and control bits of the core.
namespace fw::stat {
inline constexpr std::uint32_t kControl = 0, kFirstBeat = 4, kFirstRow = 8, kLastBeat = 12, kLastRow = 16,
                               kPictureBeats = 20, kPictureRows = 24, kSecondFirstRow = 28,
                               kSecondLastRow = 32;
inline constexpr std::uint32_t kBusy = 0x1, kHighlightAoi = 0x2, kColourMode = 0x4, kNewStatistic = 0x8,
                               kAllWhite = 0x10, kFieldModeA = 0x20, kFieldModeB = 0x40;
inline constexpr std::uint32_t kColourHistograms = 4, kColourBins = 64;
inline constexpr std::uint32_t kBlockBytes = 256;  // one colour histogram's block
inline constexpr std::int32_t kInterrupt = 2;
}  // namespace fw::stat

KZ_FW_API alt_llist vs_statistic_dev_list;
KZ_FW_API std::int32_t vs_statistic_init(void);
KZ_FW_API VsStatisticDevice* vs_statistic_open(const char* name);
KZ_FW_API std::uint32_t vs_statistic_get_irq_nr(VsStatisticDevice* device);
KZ_FW_API std::int32_t vs_statistic_configure(VsStatisticDevice* device, const StatisticSettings* settings);
KZ_FW_API void vs_statistic_request_new_statistic(VsStatisticDevice* device);
KZ_FW_API std::int32_t vs_statistic_is_done(VsStatisticDevice* device);
KZ_FW_API std::uint32_t vs_statistic_ack_irq(VsStatisticDevice* device);
KZ_FW_API std::uint32_t vs_statistic_read_control_word(VsStatisticDevice* device);
KZ_FW_API std::int32_t vs_statistic_check_picture_size(VsStatisticDevice* device, std::uint32_t width,
                                                       std::uint32_t height);
KZ_FW_API void vs_statistic_set_aoi(VsStatisticDevice* device, std::uint32_t x, std::uint32_t y,
                                    std::uint32_t width, std::uint32_t height);
KZ_FW_API std::uint32_t vs_statistic_get_length(VsStatisticDevice* device);
KZ_FW_API std::uint32_t vs_statistic_get_pointer(VsStatisticDevice* device, std::uint32_t channel);
KZ_FW_API std::uint32_t vs_statistic_get_nr_of_pixels(VsStatisticDevice* device);

// The service, called by the sensor layer.
struct OsThreadRecord;
KZ_FW_API void InitStatistics(void);
KZ_FW_API std::int32_t RegisterStatisticsIRHandler(void);
KZ_FW_API OsThreadRecord* CreateStatisticThread(void);
KZ_FW_API void DestroyStatisticThread(void);
KZ_FW_API void StartStatisticThread(void);
KZ_FW_API void statisticsIRQHandler(void* context, std::int32_t argument);
KZ_FW_API std::int32_t statisticsRegisterCallback(StatisticCallback callback, void* context,
                                                  const char* callerName);
KZ_FW_API std::int32_t statisticsUnregisterCallback(StatisticCallback callback, const char* callerName);
KZ_FW_API std::int32_t statisticsRequestUsage(void);
KZ_FW_API void statisticsRevokeUsageRequest(void);
KZ_FW_API void setHighlightAOI(std::int32_t on);
KZ_FW_API void setAllWhite(std::int32_t on);
KZ_FW_API std::int32_t setStatisticAOI(std::uint32_t x, std::uint32_t width, std::uint32_t y,
                                       std::uint32_t height, std::int32_t colour, std::int32_t fieldModeA,
                                       std::int32_t fieldModeB);
KZ_FW_API void setStatisticBrightnessMethod(std::int32_t method);
KZ_FW_API void setStatisticColorFilter(std::int32_t filter);
KZ_FW_API void setStatisticsColorGain(float gainR, float gainG, float gainB);
KZ_FW_API std::int32_t setStatisticDimension(std::uint32_t width, std::uint32_t height);
