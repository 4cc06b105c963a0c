/*
 * Loads a VST3 bundle's Linux library, builds a plug-in instance on it and drives its processing,
 * turning every failed step into a std::runtime_error. Vst3TestHost owns the library and factory,
 * Vst3Plugin takes a class from that factory and builds the component and controller, and
 * Vst3Processing takes a Vst3Plugin through setup and activation and then runs blocks. Each
 * block's parameter changes are wrapped in stack-held host objects whose reference counting does
 * nothing, so they live only for that one process call. Each layer calls into the objects of the
 * one beneath it, so they are torn down in the reverse order of creation.
 */
#include "Vst3TestHost.h"

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>
#include <public.sdk/source/vst/utility/stringconvert.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/utsname.h>

using namespace Steinberg;

// The SDK's source files define the IDs of the audio interfaces; these are
// for a host that opens the plug-in's editor.
namespace Steinberg
{
    DEF_CLASS_IID (IPlugView)
    DEF_CLASS_IID (IPlugFrame)
    DEF_CLASS_IID (Linux::IRunLoop)
    DEF_CLASS_IID (Linux::IEventHandler)
}

namespace
{
    // Every failure in this file goes through here, and since it is [[noreturn]], findClass and
    // findParameter can end after their loops without a return.
    [[noreturn]] void fail (const std::string& what)
    {
        throw std::runtime_error (what);
    }

    /** <bundle>/Contents/<machine>-linux/<bundle name>.so, as hosts on Linux look for it. */
    std::string moduleLibraryPath (const std::string& bundlePath)
    {
        utsname system {};
        uname (&system);

        const std::filesystem::path bundle (bundlePath);
        // A path with a trailing slash has no filename, so its parent is used, and stem drops the
        // extension. On x86_64, /plugins/Echo.vst3 gives
        // /plugins/Echo.vst3/Contents/x86_64-linux/Echo.so, and /plugins/Echo.vst3/ gives the same
        // path.
        const auto name = (bundle.has_filename() ? bundle : bundle.parent_path()).stem().string();

        return (bundle / "Contents" / (std::string (system.machine) + "-linux") / (name + ".so")).string();
    }

    /** Host objects live on the stack for one call, so counting references is a formality. */
    template <typename Interface>
    class HostObject : public Interface
    {
    public:
        tresult PLUGIN_API queryInterface (const TUID requested, void** object) override
        {
            // Only FUnknown and the one implemented interface are answered; any other ID gets
            // kNoInterface and a null object.
            if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, Interface::iid))
            {
                *object = static_cast<Interface*> (this);
                return kResultOk;
            }

            *object = nullptr;
            return kNoInterface;
        }

        // No count is kept and nothing is deleted, so the plug-in must not hold these objects past
        // the process call they were passed to.
        uint32 PLUGIN_API addRef() override    { return 1; }
        uint32 PLUGIN_API release() override   { return 1; }
    };

    /** One parameter's change at the block's first sample. */
    class SinglePointQueue final : public HostObject<Vst::IParamValueQueue>
    {
    public:
        explicit SinglePointQueue (const ParameterChange& changeToSend) : change (changeToSend) {}

        Vst::ParamID PLUGIN_API getParameterId() override   { return change.id; }
        int32 PLUGIN_API getPointCount() override           { return 1; }

        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
        {
            // Only point 0 exists. It sits at sample offset 0 with the change's normalised value,
            // so the new value holds for the whole block.
            if (index != 0)
                return kInvalidArgument;

            sampleOffset = 0;
            value = change.value;
            return kResultTrue;
        }

        // The host's input queues are read-only to the plug-in.
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override   { return kResultFalse; }

    private:
        ParameterChange change;
    };

    // Input parameter changes for one block, with one single-point queue per change in the given
    // order. The vector is filled once in the constructor and never grows, so the pointers that
    // getParameterData hands out stay valid while this object lives.
    class InputParameterChanges final : public HostObject<Vst::IParameterChanges>
    {
    public:
        explicit InputParameterChanges (const std::vector<ParameterChange>& changes)
            : queues (changes.begin(), changes.end())
        {
        }

        int32 PLUGIN_API getParameterCount() override   { return static_cast<int32> (queues.size()); }

        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
        {
            // An index outside 0 to count-1 gives nullptr instead of reading past the vector.
            return index >= 0 && index < getParameterCount() ? &queues[static_cast<size_t> (index)] : nullptr;
        }

        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override   { return nullptr; }

    private:
        std::vector<SinglePointQueue> queues;
    };
}

//==============================================================================
std::string bundleUnderTest()
{
    // The variable wins only when it is set and non-empty; otherwise the path compiled in as
    // QUILTAPE_TEST_BUNDLE is used.
    if (const char* bundle = std::getenv ("QUILTAPE_VST3_BUNDLE"); bundle != nullptr && *bundle != 0)
        return bundle;

    return QUILTAPE_TEST_BUNDLE;
}

std::string toUtf8 (const Vst::TChar* text)
{
    return Vst::StringConvert::convert (text);
}

//==============================================================================
Vst3TestHost::Vst3TestHost (const std::string& bundlePath)
{
    const auto libraryPath = moduleLibraryPath (bundlePath);
    // RTLD_NOW resolves every symbol at open, so a library with unresolved symbols fails here with
    // dlerror's message; RTLD_LOCAL keeps its symbols from serving other libraries.
    library = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
        fail ("cannot open " + libraryPath + ": " + dlerror());

    auto moduleEntry = reinterpret_cast<bool (*) (void*)> (dlsym (library, "ModuleEntry"));
    auto getPluginFactory = reinterpret_cast<IPluginFactory* (PLUGIN_API*) ()> (dlsym (library, "GetPluginFactory"));

    // If either entry point is missing or ModuleEntry fails, the library is closed directly,
    // without calling ModuleExit.
    if (moduleEntry == nullptr || getPluginFactory == nullptr || ! moduleEntry (library))
    {
        dlclose (library);
        fail (libraryPath + " is not a VST3 module, or its ModuleEntry failed");
    }

    // owned adopts the reference that GetPluginFactory returns, and the release in unload balances
    // it.
    factory = owned (getPluginFactory());

    if (factory == nullptr)
    {
        unload();
        fail (libraryPath + " returned no factory");
    }

    // Only a factory that implements IPluginFactory3 is given the host context; any other factory
    // is used without one.
    if (FUnknownPtr<IPluginFactory3> factory3 (factory); factory3 != nullptr)
        factory3->setHostContext (getHostContext());
}

Vst3TestHost::~Vst3TestHost()
{
    unload();
}

void Vst3TestHost::unload()
{
    // The factory is released first because its code lives in the library. ModuleExit runs next,
    // and dlclose comes last.
    factory = nullptr;

    if (auto moduleExit = reinterpret_cast<bool (*)()> (dlsym (library, "ModuleExit")))
        moduleExit();

    dlclose (library);
}

VST3::UID Vst3TestHost::findClass (const char* category) const
{
    // Classes are scanned in factory order, and the first whose category matches exactly wins; a
    // class whose info cannot be read is skipped.
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};

        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
            return VST3::UID (info.cid);
    }

    fail (std::string ("the factory has no class of category ") + category);
}

//==============================================================================
Vst3Plugin::Vst3Plugin (Vst3TestHost& host)
{
    component = host.createInstance<Vst::IComponent> (host.findClass (kVstAudioEffectClass));

    if (component == nullptr || component->initialize (host.getHostContext()) != kResultOk)
        fail ("the audio component could not be created and initialised");

    audioProcessor = FUnknownPtr<Vst::IAudioProcessor> (component);

    if (audioProcessor == nullptr)
        fail ("the audio component is no IAudioProcessor");

    // A single-component plug-in answers IEditController itself, so there is nothing to create,
    // connect or synchronise, and the constructor ends here.
    controller = FUnknownPtr<Vst::IEditController> (component);
    controllerIsComponent = controller != nullptr;

    if (controllerIsComponent)
        return;

    TUID controllerClass {};

    if (component->getControllerClassId (controllerClass) != kResultOk)
        fail ("the audio component names no edit controller");

    // Otherwise the component names its controller's class, which is created through the same
    // factory and initialised as a separate object.
    controller = host.createInstance<Vst::IEditController> (VST3::UID (controllerClass));

    if (controller == nullptr || controller->initialize (host.getHostContext()) != kResultOk)
        fail ("the edit controller could not be created and initialised");

    // The two sides are connected in both directions so that each can message the other; if either
    // lacks IConnectionPoint, they stay unconnected.
    FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
    }

    // The controller starts from the component's state, as after a reload.
    auto state = owned (new MemoryStream());

    // Writing leaves the stream at its end, so it is rewound before the controller reads it; if
    // the component saves nothing, the controller gets no state.
    if (component->getState (state) == kResultOk)
    {
        state->seek (0, IBStream::kIBSeekSet, nullptr);
        controller->setComponentState (state);
    }
}

Vst3Plugin::~Vst3Plugin()
{
    // Teardown mirrors setup: both connections are undone and the separate controller is
    // terminated before the component. A component that is its own controller is terminated only
    // once, below.
    if (! controllerIsComponent)
    {
        FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }

        controller->terminate();
    }

    controller = nullptr;
    audioProcessor = nullptr;
    component->terminate();
}

std::vector<Vst::ParameterInfo> Vst3Plugin::getParameters() const
{
    // The vector is sized from the controller's count, and any index whose info cannot be read
    // throws instead of leaving a default entry.
    std::vector<Vst::ParameterInfo> parameters (static_cast<size_t> (controller->getParameterCount()));

    for (size_t i = 0; i < parameters.size(); ++i)
        if (controller->getParameterInfo (static_cast<int32> (i), parameters[i]) != kResultOk)
            fail ("the controller lists no parameter at index " + std::to_string (i));

    return parameters;
}

Vst::ParamID Vst3Plugin::findParameter (const std::string& title) const
{
    // Titles are converted from UTF-16 and compared exactly, and the first match wins. Each call
    // reads the whole parameter list again.
    for (const auto& parameter : getParameters())
        if (toUtf8 (parameter.title) == title)
            return parameter.id;

    fail ("no parameter titled " + title);
}

std::vector<char> Vst3Plugin::getState() const
{
    auto stream = owned (new MemoryStream());

    if (component->getState (stream) != kResultOk)
        fail ("the component did not save its state");

    return { stream->getData(), stream->getData() + stream->getSize() };
}

void Vst3Plugin::setState (const std::vector<char>& state)
{
    auto stream = owned (new MemoryStream());
    // write takes a non-const buffer, hence the cast. The stream is rewound so that the component
    // reads from the first byte.
    stream->write (const_cast<char*> (state.data()), static_cast<int32> (state.size()), nullptr);
    stream->seek (0, IBStream::kIBSeekSet, nullptr);

    if (component->setState (stream) != kResultOk)
        fail ("the component did not take the state");

    if (! controllerIsComponent)
    {
        // The same bytes are rewound once more so that a separate controller reads the component's
        // state, as it would on a project reload.
        stream->seek (0, IBStream::kIBSeekSet, nullptr);

        if (controller->setComponentState (stream) != kResultOk)
            fail ("the controller did not take the component's state");
    }
}

//==============================================================================
Vst3Processing::Vst3Processing (Vst3Plugin& pluginToRun, double sampleRate, int maxBlockSizeToUse,
                                const BusArrangements* arrangements)
    : plugin (pluginToRun), maxBlockSize (maxBlockSizeToUse)
{
    auto& processor = plugin.getAudioProcessor();
    auto& component = plugin.getComponent();

    if (arrangements != nullptr)
    {
        // The arrangements are copied because setBusArrangements takes non-const pointers. One
        // input bus and one output bus are set, and only kResultTrue counts as accepted.
        auto input = arrangements->input;
        auto output = arrangements->output;

        if (processor.setBusArrangements (&input, 1, &output, 1) != kResultTrue)
            fail ("the plug-in refused the bus arrangements");

        // This count decides how many output channels process allocates; a stereo output
        // arrangement gives 2. Without arrangements it stays -1, and the input's channel count is
        // used instead.
        numOutputChannels = Vst::SpeakerArr::getChannelCount (output);
    }

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };

    if (processor.canProcessSampleSize (Vst::kSample32) != kResultOk || processor.setupProcessing (setup) != kResultOk)
        fail ("the plug-in refused 32-bit processing at " + std::to_string (sampleRate) + " Hz");

    // A host switches on the buses that the plug-in wants active by default.
    for (auto type : { Vst::kAudio, Vst::kEvent })
    {
        for (auto direction : { Vst::kInput, Vst::kOutput })
        {
            // Audio and event buses in both directions are checked, and a bus is switched on only
            // when its info can be read and carries kDefaultActive.
            for (int32 bus = 0; bus < component.getBusCount (type, direction); ++bus)
            {
                Vst::BusInfo info {};

                if (component.getBusInfo (type, direction, bus, info) == kResultOk
                    && (info.flags & Vst::BusInfo::kDefaultActive) != 0)
                    component.activateBus (type, direction, bus, true);
            }
        }
    }

    // The component is activated before processing starts, and the destructor undoes these two
    // steps in reverse order.
    if (component.setActive (true) != kResultOk || processor.setProcessing (true) != kResultOk)
        fail ("the plug-in could not be activated");
}

Vst3Processing::~Vst3Processing()
{
    plugin.getAudioProcessor().setProcessing (false);
    plugin.getComponent().setActive (false);
}

AudioChannels Vst3Processing::process (const AudioChannels& input, const std::vector<ParameterChange>& changes,
                                       size_t numSamples)
{
    // With input channels, the first channel's length sets the block and the numSamples argument
    // is ignored, so two channels of 300 samples give 300. With no channels, numSamples gives the
    // length.
    if (! input.empty())
        numSamples = input.front().size();

    // A block longer than the size promised in setupProcessing is refused before the plug-in sees
    // it.
    if (numSamples > static_cast<size_t> (maxBlockSize))
        fail ("a block longer than the maximum block size");

    // The plug-in gets buffers of its own, so it cannot touch the caller's.
    AudioChannels inputCopy = input;
    // Every output channel starts filled with outputFill, so a channel the plug-in leaves
    // unwritten shows that value in the result.
    AudioChannels output (numOutputChannels < 0 ? input.size() : static_cast<size_t> (numOutputChannels),
                          std::vector<float> (numSamples, outputFill));

    // These pointer arrays point into inputCopy and output, which are not resized afterwards, so
    // the pointers stay valid through the process call.
    std::vector<float*> inputChannels, outputChannels;

    for (auto& channel : inputCopy)
        inputChannels.push_back (channel.data());

    for (auto& channel : output)
        outputChannels.push_back (channel.data());

    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = static_cast<int32> (inputChannels.size());
    inputBus.channelBuffers32 = inputChannels.data();
    outputBus.numChannels = static_cast<int32> (outputChannels.size());
    outputBus.channelBuffers32 = outputChannels.data();

    InputParameterChanges parameterChanges (changes);

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = static_cast<int32> (numSamples);
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = &parameterChanges;

    // Only the plug-in's process call is bracketed. The false call comes before the result is
    // checked, so the callback sees both calls even when processing fails.
    if (aroundProcess != nullptr)
        aroundProcess (true);

    const auto result = plugin.getAudioProcessor().process (data);

    if (aroundProcess != nullptr)
        aroundProcess (false);

    if (result != kResultOk)
        fail ("the plug-in failed to process a block");

    return output;
}
