#pragma once

#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>

//==============================================================================
/** What ends the tool early: a message for the user and the process's exit code. */
struct ToolError
{
    enum ExitCode
    {
        failed = 1,         // a file or the plug-in could not be read, loaded or written
        badRequest = 2,     // the command line asks for something invalid
        interrupted = 130   // stopped by Ctrl-C
    };

    juce::String message;
    ExitCode exitCode = failed;
};

//==============================================================================
struct RenderSettings
{
    int blockSize = 512;
    bool compensateLatency = true;
};

/** Sample peak and RMS over all channels of a signal. */
struct LevelMeter
{
    void add (const juce::AudioBuffer<float>&, int startSample, int numSamples);

    double getPeakDecibels() const;
    double getRmsDecibels() const;

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 numValues = 0;
    juce::int64 numOverFullScale = 0;   // values beyond ±1, which integer formats clip
};

/** Streams numInputSamples of input through the plug-in, which must have been
    prepared for this render (HostedPlugin::prepare).

    The input is followed by latency samples of silence so that its end comes out of
    the delay line. With latency compensation the first latency samples of output are
    dropped and the output lines up with the input and has its length; without, the
    output keeps the delay and is latency samples longer.

    `read` fills a block's first numSamples from the input at a position; `write` takes
    the output; `keepGoing` is asked after each block with the fraction done, and
    returning false stops the render. Returns the number of output samples written.
*/
juce::int64 renderStream (HostedPlugin&, juce::int64 numInputSamples, const RenderSettings&,
                          const std::function<void (juce::AudioBuffer<float>&, int numSamples, juce::int64 position)>& read,
                          const std::function<void (const juce::AudioBuffer<float>&, int startSample, int numSamples)>& write,
                          const std::function<bool (double fractionDone)>& keepGoing = {});

/** renderStream with the plug-in at `factor` times the input's rate (a factor of
    1 is renderStream itself): the input is resampled up on its way into the
    plug-in and its output back down (Resampler), each lined up with its input,
    so that the output lines up with the input as at 1x. `read` and `write` work
    at the input's rate; the plug-in must be prepared at the higher rate.
*/
juce::int64 renderStreamOversampled (HostedPlugin&, juce::int64 numInputSamples, int factor, double sampleRate,
                                     const RenderSettings&,
                                     const std::function<void (juce::AudioBuffer<float>&, int numSamples, juce::int64 position)>& read,
                                     const std::function<void (const juce::AudioBuffer<float>&, int startSample, int numSamples)>& write,
                                     const std::function<bool (double fractionDone)>& keepGoing = {});

/** Prepares the plug-in and renders a signal held in memory, the plug-in at
    `oversample` times the signal's rate; the plug-in's buses must already
    match the signal's channels.
*/
juce::AudioBuffer<float> renderBuffer (HostedPlugin&, const juce::AudioBuffer<float>& input,
                                       double sampleRate, const RenderSettings& = {}, int oversample = 1);

//==============================================================================
/** The samples an output file holds. */
enum class SampleFormat { int16, int24, float32 };

/** What --format takes: "int16", "int24" or "float32". */
std::optional<SampleFormat> sampleFormatFromName (const juce::String&);

/** The audio file format that an output file's extension names, in any case:
    .wav (WAV), .aif or .aiff (AIFF), .flac (FLAC). Throws ToolError (a bad
    request) for any other extension, naming these, and for float samples in a
    format that holds integers only (FLAC, and AIFF as written here).
*/
juce::AudioFormat& outputFormatFor (const juce::File& output, SampleFormat);

/** The plug-in runs at most at this rate: its head bump, a biquad in single
    precision, loses its shape above it. --oversample is refused beyond it. */
constexpr double highestPluginRate = 384000.0;

//==============================================================================
struct FileRenderOptions
{
    juce::File input, output, plugin;
    juce::File preset;                  // a .vstpreset to start from, if any
    juce::StringPairArray settings;     // parameter ID to value text, in order given; over the preset
    RenderSettings render;
    SampleFormat sampleFormat = SampleFormat::int24;
    bool dither = true;                 // TPDF dither when samples are reduced to 16 bits
    int oversample = 1;                 // the plug-in runs at this many times the file's rate
    bool overwrite = false;
    bool quiet = false;
};

/** Renders one audio file through the plug-in into an audio file of the type its
    extension names, with a progress bar and a summary. Throws ToolError, having
    written nothing, when anything fails. A warning (a file shorter than its
    header says) goes to `warnings`.
*/
void renderFile (const FileRenderOptions&, std::ostream& warnings);

/** Where the plug-in is looked for when no --plugin names it, in order: next to
    the tool (its build tree), then the user's and the system's VST3 folders.
*/
juce::Array<juce::File> pluginSearchPath();

/** The first QuilTape.vst3 on pluginSearchPath(). Throws ToolError, naming
    the places it looked, when there is none.
*/
juce::File findPlugin();

/** Where presets are looked for, in order: next to the tool (its build tree),
    then the user's and the system's VST3 preset folders for QuilTape.
*/
juce::Array<juce::File> presetFolders();

/** The presets in those folders by name, the first found of each name. */
std::map<juce::String, juce::File> findPresets();

/** The preset file that --preset names: a path to a .vstpreset file, or the
    name of a preset in presetFolders() (in any case). Throws ToolError, naming
    the presets there, when there is none.
*/
juce::File findPreset (const juce::String& nameOrPath);

/** Opens a plug-in or throws ToolError. */
std::unique_ptr<HostedPlugin> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize);

/** Loads the options' preset, if any, then sets their parameters over it; a
    preset or value the plug-in refuses is a bad request (ToolError). */
void applyPresetAndSettings (HostedPlugin&, const FileRenderOptions&);

/** Checks that `output` may be written: not the input, not an existing file unless
    overwriting, in an existing folder that can be written to. Throws ToolError,
    with the reason, otherwise.
*/
void checkOutputPath (const juce::File& output, const juce::File& input, bool overwrite);

/** Writes a file through a hidden temporary file in its folder, renamed over the
    target only when `write` succeeds. Throws ToolError otherwise.
*/
void writeThroughTemporaryFile (const juce::File&, const std::function<bool (const juce::File& temporary)>& write);

/** Writes a buffer as WAV through a temporary file in the target's folder. */
void writeWavFile (const juce::File&, const juce::AudioBuffer<float>&, double sampleRate, int bitsPerSample);

/** Makes Ctrl-C, a closed terminal (SIGHUP) and SIGTERM stop a render cleanly,
    so that no half-written file stays behind. */
void stopRendersOnInterrupt();

/** Whether one of those signals has come. */
bool interruptRequested();
