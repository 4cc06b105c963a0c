#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

constexpr double demoSampleRate = 48000.0;

/** Six seconds of stereo music made from nothing but arithmetic: a drum groove of
    synthesised kick, snare and hi-hat at 120 beats per minute over a sustained
    A minor chord of sine tones. The same every time, and free of anyone's rights.
*/
juce::AudioBuffer<float> makeDemoSignal (double sampleRate);
