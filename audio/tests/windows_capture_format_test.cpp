// The fixed stream parameters of the Windows capture, checked here since they need no platform header.
#include "recorder_audio/platform/windows/capture_format.hpp"

#include <gtest/gtest.h>

namespace {

using namespace recorder_audio::platform::windows;

TEST(WindowsCaptureFormat, ChannelMaskNamesTheLowestPositions) {
    EXPECT_EQ(channel_mask(1), 0x1u);
    EXPECT_EQ(channel_mask(2), 0x3u);
    EXPECT_EQ(channel_mask(6), 0x3Fu);
    EXPECT_EQ(channel_mask(18), 0x3FFFFu);
    EXPECT_EQ(channel_mask(19), 0u);
    EXPECT_EQ(channel_mask(32), 0u);
}

TEST(WindowsCaptureFormat, RenderEndpointsAreReadThroughLoopback) {
    EXPECT_EQ(stream_flags(false), 0x88040000u);
    EXPECT_EQ(stream_flags(true), 0x88060000u);
}

}  // namespace
