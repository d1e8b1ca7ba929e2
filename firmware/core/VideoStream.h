#pragma once

// The video stream cores after the sensor controller: the packer that makes the output pixel format, the
// colour converter (colour space times the user's colour transformation), the white-balance core (absent in
// this FPGA build), the binning control word in the sensor controller's user data, and the debayer. The
// settings are made by the acquisition start and the register writes, which the dispatcher serialises; the
// binning element's data is written under the sensor layer's user-data lock.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

namespace fw::vs {
inline constexpr std::uint32_t kPackerBase = 0x30000, kDebayerBase = 0x31000, kConverterBase = 0x32000;
// The token the colour callers pass to the converter operations; nothing is ever written there.
inline constexpr std::uint32_t kConverterToken = 0x33200;
inline constexpr std::uint32_t kFractionBits = 12;
inline constexpr std::uint32_t kMaxDebayerBeats = 1024;
inline constexpr std::uint32_t kWhiteBalanceMaxFactor = (10000u << 8) - 1;

// Packer modes.
enum PackerMode : std::uint32_t {
    kMode8 = 0, kMode10 = 1, kMode12 = 2, kMode14 = 3, kMode16 = 4, kMode12Packed = 5, kMode12p = 6,
    kModeBGRa8 = 7, kMode3x8 = 8, kModeRGB10p32 = 9, kModeYUV422 = 12, kModeYUV422UYVY = 13, kModeYUV16 = 16
};

// Converter register layout: row block k at 16k + 4 (B, G, R coefficient, offset); register 0 loads.
inline constexpr std::uint32_t kConverterLoad = 0x0, kConverterRowStride = 16, kConverterRowB = 4,
                               kConverterRowG = 8, kConverterRowR = 12, kConverterRowOffset = 16;
// Debayer registers.
inline constexpr std::uint32_t kDebayerControl = 0x0, kDebayerWidth = 0x4, kDebayerHeight = 0x8,
                               kDebayerAmplification = 0xC, kDebayerFilter = 0x10, kDebayerReset = 2;
// White-balance registers.
inline constexpr std::uint32_t kWhiteBalanceControl = 0x0, kWhiteBalanceSlot = 48;
}  // namespace fw::vs

struct VsVideoPackerDevice {
    FpgaCoreDevice device;
    std::uint32_t layout;           // 16
    std::uint8_t fractionBits;      // of the colour converter
    std::uint8_t extendedModes;     // 0 in this build
    std::uint32_t efficiency;       // pixels per second
    std::uint32_t modeWord;         // the last one written
};

struct VsWhiteBalanceDevice {
    FpgaCoreDevice device;
    std::uint8_t layout, fractionBits, log2MaxFactor, granularityShift;
    std::uint8_t slot[4];
    std::uint8_t polarisationFilter;
    std::uint16_t* registerImage;  // borrowed; control, then four channel values, instead of the registers
};

struct VsDebayerDevice {
    FpgaCoreDevice device;
    std::uint8_t pixelsPerBeat;      // 8
    std::uint8_t coefficientBits;    // 12
    std::uint32_t maxBeatsPerLine;   // 1024
    float sharpenAmplification, sharpenFilter;
};

struct VsBinningRecord {
    std::uint32_t horizontalCode, verticalCode, horizontalFlag, verticalFlag;
    std::uint8_t hProduct, hFirstFactor, vProduct, vFirstFactor, modeFlag, smartFrameRecall;
};

KZ_FW_API alt_llist vs_video_packer_dev_list;
KZ_FW_API std::int32_t vs_video_packer_init(void);
KZ_FW_API FpgaCoreDevice* vs_video_packer_open(const char* name);
KZ_FW_API std::int32_t vs_video_packer_check_mode(FpgaCoreDevice* device, std::uint32_t mode);
KZ_FW_API std::uint32_t vs_video_packer_efficiency(FpgaCoreDevice* device);
KZ_FW_API std::int32_t vs_video_packer_set_mode(FpgaCoreDevice* device, std::uint32_t mode, std::uint32_t order);

KZ_FW_API std::int32_t video_stream_color_converter_enable(std::uint32_t converterBase, std::uint32_t on);
// values: the scale, then three rows of three coefficients and an unused fourth, as two's complement words.
KZ_FW_API std::int32_t video_stream_color_converter_update_matrix(std::uint32_t converterBase,
                                                                  std::uint32_t fractionBits,
                                                                  const std::uint32_t* values, std::uint32_t);

KZ_FW_API alt_llist video_stream_debayer_dev_list;
KZ_FW_API alt_llist video_stream_whitebalance_dev_list;
KZ_FW_API alt_llist vs_binning_dev_list;
KZ_FW_API std::int32_t video_stream_debayer_init(void);
KZ_FW_API FpgaCoreDevice* video_stream_debayer_open(const char* name);
KZ_FW_API std::int32_t video_stream_debayer_config(FpgaCoreDevice* device, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t parity);
KZ_FW_API void video_stream_debayer_set_sharpen_amplification(FpgaCoreDevice* device, float a);
KZ_FW_API void video_stream_debayer_set_sharpen_filter(FpgaCoreDevice* device, float f);
KZ_FW_API std::int32_t video_stream_whitebalance_init(void);
KZ_FW_API FpgaCoreDevice* video_stream_whitebalance_open(const char* name);
KZ_FW_API void video_stream_whitebalance_config(FpgaCoreDevice* device, std::uint32_t parity);
KZ_FW_API void video_stream_whitebalance_set(FpgaCoreDevice* device, std::uint32_t a, std::uint32_t b,
                                             std::uint32_t c, std::uint32_t d);
KZ_FW_API std::uint32_t video_stream_whitebalance_get_granularity(FpgaCoreDevice* device);
KZ_FW_API std::uint32_t video_stream_whitebalance_get_maximum_multiplication_value(FpgaCoreDevice* device);
KZ_FW_API std::int32_t video_stream_whitebalance_use_polfilter(FpgaCoreDevice* device, std::uint32_t on);
KZ_FW_API std::int32_t vs_binning_init(void);
KZ_FW_API FpgaCoreDevice* vs_binning_open(const char* name);
KZ_FW_API std::int32_t vs_binning_ctrl_word(FpgaCoreDevice* device, const VsBinningRecord* record);

// The binning element's packet for the scaling after the sensor; the control word, or the element lookup's
// status.
KZ_FW_API std::int32_t VS_SetScalingDynVarPacket(std::uint32_t ah, std::uint32_t av, std::uint32_t bh,
                                                 std::uint32_t bv, std::uint32_t ch, std::uint32_t cv,
                                                 std::uint32_t modeFlag, std::uint32_t width,
                                                 std::uint32_t height);

// Without effect in this build.
KZ_FW_API void VS_SetAOIDynVarPacket(void);
KZ_FW_API void VS_SetDpcDynVarPacket(void);
KZ_FW_API void video_stream_debayer_green_mode(void);
KZ_FW_API void vs_hdr_dual_line_calc_switch(void);
KZ_FW_API void vs_multi_aoi_define_dyn_packet(void);
KZ_FW_API void vs_multi_aoi_init(void);
KZ_FW_API void set_2ch_variable(void);

// The packer mode of the pixel format (0, -1 without packer); the debayer set up, always -1.
KZ_FW_API std::int32_t setVideoStreamFormat(std::uint32_t pixelFormat);
KZ_FW_API std::int32_t setVideoStreamDeBayer(std::uint32_t width, std::uint32_t height, std::uint32_t parity,
                                             std::uint32_t ignored);

// 1 when the packer can produce the pixel format, 0 when not or unknown, -1 without packer.
KZ_FW_API std::int32_t IsVideoStreamFormatAvailable(std::uint32_t pixelFormat);
// 0 when the multi-AOI user-data element exists, else its lookup's error; no further effect here.
KZ_FW_API std::int32_t VS_SetMultiAOIDynVarPacket(const void* horizontal, const void* vertical,
                                                  std::uint32_t size);
