#pragma once

// The video stream cores: packer, debayer, white balance and binning.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist vs_video_packer_dev_list;
KZ_FW_API std::int32_t vs_video_packer_init(void);
KZ_FW_API FpgaCoreDevice* vs_video_packer_open(const char* name);
KZ_FW_API alt_llist video_stream_debayer_dev_list;
KZ_FW_API alt_llist video_stream_whitebalance_dev_list;
KZ_FW_API alt_llist vs_binning_dev_list;
KZ_FW_API std::int32_t video_stream_debayer_init(void);
KZ_FW_API FpgaCoreDevice* video_stream_debayer_open(const char* name);
KZ_FW_API std::int32_t video_stream_whitebalance_init(void);
KZ_FW_API FpgaCoreDevice* video_stream_whitebalance_open(const char* name);
KZ_FW_API std::int32_t vs_binning_init(void);
KZ_FW_API FpgaCoreDevice* vs_binning_open(const char* name);

// The binning element's packet for the scaling after the sensor: 0, and the element unchanged until the video
// path's scaling is built.
KZ_FW_API std::int32_t VS_SetScalingDynVarPacket(std::uint32_t f1, std::uint32_t f2, std::uint32_t f3,
                                                 std::uint32_t f4, std::uint32_t f5, std::uint32_t f6,
                                                 std::uint32_t colorMode, std::uint32_t width,
                                                 std::uint32_t height);

// Without effect in this build.
KZ_FW_API void VS_SetAOIDynVarPacket(void);
KZ_FW_API void VS_SetDpcDynVarPacket(void);
KZ_FW_API void video_stream_debayer_green_mode(void);
KZ_FW_API void vs_hdr_dual_line_calc_switch(void);
KZ_FW_API void vs_multi_aoi_define_dyn_packet(void);
KZ_FW_API void vs_multi_aoi_init(void);
KZ_FW_API void set_2ch_variable(void);

// The video stream format and debayer settings come with the video path.
KZ_FW_API std::int32_t setVideoStreamFormat(std::uint32_t pixelFormat);
KZ_FW_API std::int32_t setVideoStreamDeBayer(std::uint32_t width, std::uint32_t height, std::uint32_t mode,
                                             std::uint32_t green);

// 1 when the FPGA's video stream can produce the pixel format; none beyond the 8- and 16-bit entries until
// the video path exists.
KZ_FW_API std::int32_t IsVideoStreamFormatAvailable(std::uint32_t pixelFormat);
// 0 when the multi-AOI user-data element exists, else its lookup's error; no further effect here.
KZ_FW_API std::int32_t VS_SetMultiAOIDynVarPacket(const void* horizontal, const void* vertical,
                                                  std::uint32_t size);
