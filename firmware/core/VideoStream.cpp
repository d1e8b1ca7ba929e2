#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorUserData.h"

alt_llist vs_video_packer_dev_list = FW_EMPTY_LIST(vs_video_packer_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/vs_video_packer_0", 0x30000};
}  // namespace

std::int32_t vs_video_packer_init(void) {
    return alt_dev_llist_insert(&device0, &vs_video_packer_dev_list);
}

FpgaCoreDevice* vs_video_packer_open(const char* name) {
    return alt_find_dev(name, &vs_video_packer_dev_list);
}

alt_llist video_stream_debayer_dev_list = FW_EMPTY_LIST(video_stream_debayer_dev_list);
alt_llist video_stream_whitebalance_dev_list = FW_EMPTY_LIST(video_stream_whitebalance_dev_list);
alt_llist vs_binning_dev_list = FW_EMPTY_LIST(vs_binning_dev_list);

namespace {
FpgaCoreDevice debayer0{{nullptr, nullptr}, "/dev/video_stream_debayer_0", 0x31000};
FpgaCoreDevice whitebalance0{{nullptr, nullptr}, "/dev/video_stream_whitebalance_0", kCoreAbsent};
}  // namespace

std::int32_t video_stream_debayer_init(void) {
    return alt_dev_llist_insert(&debayer0, &video_stream_debayer_dev_list);
}
FpgaCoreDevice* video_stream_debayer_open(const char* name) {
    return alt_find_dev(name, &video_stream_debayer_dev_list);
}

std::int32_t video_stream_whitebalance_init(void) {
    return alt_dev_llist_insert(&whitebalance0, &video_stream_whitebalance_dev_list);
}
FpgaCoreDevice* video_stream_whitebalance_open(const char* name) {
    return alt_find_dev(name, &video_stream_whitebalance_dev_list);
}

// This FPGA build has no binning core: nothing is registered, so the open finds nothing.
std::int32_t vs_binning_init(void) {
    return 0;
}
FpgaCoreDevice* vs_binning_open(const char* name) {
    return alt_find_dev(name, &vs_binning_dev_list);
}

std::int32_t VS_SetScalingDynVarPacket(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                       std::uint32_t) {
    return 0;
}

void VS_SetAOIDynVarPacket(void) {}
void VS_SetDpcDynVarPacket(void) {}
void video_stream_debayer_green_mode(void) {}
void vs_hdr_dual_line_calc_switch(void) {}
void vs_multi_aoi_define_dyn_packet(void) {}
void vs_multi_aoi_init(void) {}
void set_2ch_variable(void) {}

std::int32_t setVideoStreamFormat(std::uint32_t) {
    return 0;
}
std::int32_t setVideoStreamDeBayer(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
    return -1;
}

std::int32_t IsVideoStreamFormatAvailable(std::uint32_t) {
    return 0;
}

std::int32_t VS_SetMultiAOIDynVarPacket(const void*, const void*, std::uint32_t) {
    void* element = nullptr;
    return SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexMultiAoi), &element);
}
