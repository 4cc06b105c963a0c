#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <public.sdk/source/vst/hosting/hostclasses.h>
#include <public.sdk/source/vst/utility/uid.h>

#include <functional>
#include <string>
#include <vector>

/*  A small VST3 host for tests. It reaches a plug-in only through the VST3
    interfaces, the way a digital audio workstation does, in three layers so
    that each test takes only what it needs:

    - Vst3TestHost loads a bundle and hands out its factory;
    - Vst3Plugin creates one instance: component and edit controller,
      initialised and connected;
    - Vst3Processing activates an instance at one sample rate and runs blocks.

    Everything is called from the thread that made the objects, as a host
    calls from its message thread. The host context offers no
    Linux::IRunLoop, so a JUCE plug-in runs its messages on a thread of its
    own; a host that opens the editor offers its run loop through the
    IPlugFrame. A failed step throws std::runtime_error.
*/

/** The bundle under test: $QUILTAPE_VST3_BUNDLE when set, else the one in the build tree. */
std::string bundleUnderTest();

/** A VST3 UTF-16 string as UTF-8. */
std::string toUtf8 (const Steinberg::Vst::TChar* text);

//==============================================================================
/** A VST3 module loaded as a host loads it: the library inside the bundle is
    opened, ModuleEntry called and the factory fetched and given the host's
    context. The destructor releases the factory, calls ModuleExit and closes
    the library, so every instance must be gone by then.
*/
class Vst3TestHost
{
public:
    explicit Vst3TestHost (const std::string& bundlePath);
    ~Vst3TestHost();

    Steinberg::IPluginFactory& getFactory() const    { return *factory; }

    /** What a plug-in's initialize receives: the host's IHostApplication. */
    Steinberg::FUnknown* getHostContext()            { return &hostApplication; }

    /** The ID of the factory's first class in this category, e.g. kVstAudioEffectClass. */
    VST3::UID findClass (const char* category) const;

    /** Creates an instance of a class through the factory, asking it for one interface. */
    template <typename Interface>
    Steinberg::IPtr<Interface> createInstance (const VST3::UID& classId) const
    {
        void* object = nullptr;

        if (factory->createInstance (classId.data(), Interface::iid, &object) != Steinberg::kResultOk)
            return {};

        return Steinberg::owned (static_cast<Interface*> (object));
    }

private:
    void unload();

    Steinberg::Vst::HostApplication hostApplication;
    void* library = nullptr;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;

    Vst3TestHost (const Vst3TestHost&) = delete;
    Vst3TestHost& operator= (const Vst3TestHost&) = delete;
};

//==============================================================================
/** One plug-in instance: the audio component and its edit controller,
    initialised with the host's context and connected to each other, or one
    object when the component is its own controller. The destructor
    disconnects and terminates them.
*/
class Vst3Plugin
{
public:
    explicit Vst3Plugin (Vst3TestHost&);
    ~Vst3Plugin();

    Steinberg::Vst::IComponent& getComponent() const              { return *component; }
    Steinberg::Vst::IAudioProcessor& getAudioProcessor() const    { return *audioProcessor; }
    Steinberg::Vst::IEditController& getController() const        { return *controller; }

    /** The parameters in the controller's order. */
    std::vector<Steinberg::Vst::ParameterInfo> getParameters() const;

    /** The ID of the parameter with this title. */
    Steinberg::Vst::ParamID findParameter (const std::string& title) const;

    /** What a host stores in a project: the component's state. */
    std::vector<char> getState() const;

    /** Reloads a project: the component's state, then the controller's copy of it. */
    void setState (const std::vector<char>& state);

private:
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IAudioProcessor> audioProcessor;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    bool controllerIsComponent = false;

    Vst3Plugin (const Vst3Plugin&) = delete;
    Vst3Plugin& operator= (const Vst3Plugin&) = delete;
};

//==============================================================================
/** Audio of one bus: one vector of samples per channel. */
using AudioChannels = std::vector<std::vector<float>>;

/** A parameter's new normalised value, from the block's first sample on. */
struct ParameterChange
{
    Steinberg::Vst::ParamID id;
    Steinberg::Vst::ParamValue value;
};

/** The speaker arrangements of the main input and output bus that a host
    asks for before activating a plug-in. An input of kEmpty is a track
    that feeds the plug-in nothing. */
struct BusArrangements
{
    Steinberg::Vst::SpeakerArrangement input, output;
};

/** A plug-in set up for 32-bit real-time processing at one sample rate and
    kept active and processing for the life of this object, as a host holds
    it during playback.
*/
class Vst3Processing
{
public:
    /** Without arrangements the buses keep the plug-in's own; with them, the
        plug-in must accept them or this throws. */
    Vst3Processing (Vst3Plugin&, double sampleRate, int maxBlockSize,
                    const BusArrangements* arrangements = nullptr);
    ~Vst3Processing();

    /** Runs one block from the main input bus to the main output bus and
        returns the output. All channels have the same length, at most the
        maximum block size. The input has a channel for each of the input
        bus's speakers; the output has as many channels as the input, or with
        arrangements given, one for each of the output bus's speakers. An
        input without channels gives the block's length in numSamples.
    */
    AudioChannels process (const AudioChannels& input, const std::vector<ParameterChange>& changes = {},
                           size_t numSamples = 0);

    /** What the host's output buffers hold before each process call, as a
        host's buffers hold whatever they last held: a plug-in that leaves a
        channel unwritten hands this on. */
    float outputFill = 0.0f;

    /** Called with true just before the plug-in's process call and with false
        just after it, e.g. to count what the plug-in does inside. */
    std::function<void (bool inside)> aroundProcess;

private:
    Vst3Plugin& plugin;
    int maxBlockSize;
    int numOutputChannels = -1;   // as many as the input's, unless arrangements say

    Vst3Processing (const Vst3Processing&) = delete;
    Vst3Processing& operator= (const Vst3Processing&) = delete;
};
