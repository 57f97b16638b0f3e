#pragma once
// The one rule from a buffer setting (the sliders of the settings tab) to a buffer length.
namespace kv {

// Top of every buffer slider: 43 x 1024 samples, about one second at 44100 samples/s.
inline constexpr int MaxBufferSetting = 43;

// Samples of a buffer setting n: n x 1024, 512 when n <= 0, never beyond the slider's top.
constexpr int BufferSamples(int n)
{
    if (n <= 0)
        return 512;
    return (n < MaxBufferSetting ? n : MaxBufferSetting) * 1024;
}

// The programmable generator's rule: n x 1024 without the 512 floor (its slider starts at 1);
// a setting below 1 plays one unit rather than nothing.
constexpr int BufferSamplesNoFloor(int n)
{
    if (n < 1)
        return 1024;
    return (n < MaxBufferSetting ? n : MaxBufferSetting) * 1024;
}

} // namespace kv
