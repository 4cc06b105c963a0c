// The audio thread must not allocate or free: this program replaces every
// global operator new and delete, and the C allocator that JUCE's HeapBlock
// calls directly, so that each call on the test's own thread is counted.

#include "ClapTestHost.h"
#include "QuilTape.h"
#include "Vst3TestHost.h"
#include "../support/ParameterUnits.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>

//==============================================================================
namespace
{
    // Other threads (JUCE's timer thread, for one) allocate as they please.
    thread_local bool countingOnThisThread = false;
    int allocations = 0;
    int releases = 0;

    void noteAllocation()    { if (countingOnThisThread) ++allocations; }
    void noteRelease (void* pointer)  { if (countingOnThisThread && pointer != nullptr) ++releases; }
}

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept                          { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size) noexcept            { noteAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* pointer, size_t size) noexcept          { noteAllocation(); return __libc_realloc (pointer, size); }
    void* memalign (size_t alignment, size_t size) noexcept      { noteAllocation(); return __libc_memalign (alignment, size); }
    void* aligned_alloc (size_t alignment, size_t size) noexcept { noteAllocation(); return __libc_memalign (alignment, size); }
    void free (void* pointer) noexcept                           { noteRelease (pointer); __libc_free (pointer); }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}

namespace
{
    void* allocate (size_t size, size_t alignment = 0) noexcept
    {
        noteAllocation();
        size = std::max (size, size_t { 1 });
        return alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size) : __libc_malloc (size);
    }

    void* allocateOrThrow (size_t size, size_t alignment = 0)
    {
        if (auto* pointer = allocate (size, alignment))
            return pointer;

        throw std::bad_alloc();
    }

    void release (void* pointer) noexcept
    {
        noteRelease (pointer);
        __libc_free (pointer);
    }
}

void* operator new (size_t size)                                                 { return allocateOrThrow (size); }
void* operator new[] (size_t size)                                               { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept                 { return allocate (size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept               { return allocate (size); }
void* operator new (size_t size, std::align_val_t align)                         { return allocateOrThrow (size, (size_t) align); }
void* operator new[] (size_t size, std::align_val_t align)                       { return allocateOrThrow (size, (size_t) align); }
void* operator new (size_t size, std::align_val_t align, const std::nothrow_t&) noexcept   { return allocate (size, (size_t) align); }
void* operator new[] (size_t size, std::align_val_t align, const std::nothrow_t&) noexcept { return allocate (size, (size_t) align); }

void operator delete (void* pointer) noexcept                                    { release (pointer); }
void operator delete[] (void* pointer) noexcept                                  { release (pointer); }
void operator delete (void* pointer, size_t) noexcept                            { release (pointer); }
void operator delete[] (void* pointer, size_t) noexcept                          { release (pointer); }
void operator delete (void* pointer, const std::nothrow_t&) noexcept             { release (pointer); }
void operator delete[] (void* pointer, const std::nothrow_t&) noexcept           { release (pointer); }
void operator delete (void* pointer, std::align_val_t) noexcept                  { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t) noexcept                { release (pointer); }
void operator delete (void* pointer, size_t, std::align_val_t) noexcept          { release (pointer); }
void operator delete[] (void* pointer, size_t, std::align_val_t) noexcept        { release (pointer); }
void operator delete (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept   { release (pointer); }
void operator delete[] (void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release (pointer); }

//==============================================================================
namespace
{
    struct HeapTraffic
    {
        int allocations = 0, releases = 0;
    };

    void startCounting()    { allocations = releases = 0; countingOnThisThread = true; }
    void stopCounting()     { countingOnThisThread = false; }

    /** What the given calls allocate and free on this thread. */
    template <typename Function>
    HeapTraffic heapTrafficOf (Function&& function)
    {
        startCounting();
        function();
        stopCounting();
        return { allocations, releases };
    }

    juce::AudioBuffer<float> makeProgramme (int numChannels, int numSamples)
    {
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        juce::Random random (11);

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, random.nextFloat() - 0.5f);

        return buffer;
    }

    struct BlockCase
    {
        int numChannels, blockSize, announcedBlockSize;
        float speed;
    };

    void PrintTo (const BlockCase& b, std::ostream* out)
    {
        *out << b.numChannels << " x " << b.blockSize << " (announced " << b.announcedBlockSize << "), speed " << b.speed;
    }

    class DspConstantSpeed : public ::testing::TestWithParam<BlockCase>
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juceRuntime;
    };
}

// From the very first block after the first prepare: the filters must already
// have the memory their designs need.
TEST_P (DspConstantSpeed, BlocksNeitherAllocateNorFree)
{
    const auto block = GetParam();
    QuilTapeProcessor processor;
    testsupport::setParameter (processor, "speed", block.speed);
    testsupport::setParameter (processor, "hiss", 1.0f);
    processor.prepareToPlay (48000.0, block.announcedBlockSize);

    const auto programme = makeProgramme (block.numChannels, block.blockSize);
    auto buffer = programme;
    juce::MidiBuffer midi;

    const auto traffic = heapTrafficOf ([&]
    {
        for (int i = 0; i < 200; ++i)
        {
            buffer.makeCopyOf (programme, true);
            processor.processBlock (buffer, midi);
        }
    });

    EXPECT_EQ (traffic.allocations, 0);
    EXPECT_EQ (traffic.releases, 0);
}

INSTANTIATE_TEST_SUITE_P (Blocks, DspConstantSpeed,
                          ::testing::Values (BlockCase { 2, 512, 512, 1.0f },
                                             BlockCase { 2, 512, 512, 0.0f },
                                             BlockCase { 1, 64, 512, 1.0f },
                                             BlockCase { 6, 512, 512, 1.0f },
                                             BlockCase { 2, 1, 512, 1.0f },
                                             BlockCase { 2, 4096, 512, 1.0f },   // more than the host announced
                                             BlockCase { 2, 0, 512, 1.0f }));

//==============================================================================
// What hosts do during playback, block after block: automation, speed and
// bypass switches, block sizes from 1 to the maximum.
namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int maxBlockSize = 4096;
    constexpr int numBlocks = 400;
    constexpr size_t speed = 3;   // index of "speed" in QuilTapeProcessor::parameterIds

    /** One block of a scenario: its length, whether the host bypasses it, and
        the normalised values it sends first, by parameter index. */
    struct BlockPlan
    {
        int numSamples = maxBlockSize;
        bool bypassed = false;
        std::vector<std::pair<size_t, float>> changes;
    };

    struct Scenario
    {
        const char* name;
        bool toggleSpeed, automateEverything, toggleBypass, varyBlockSize;
    };

    void PrintTo (const Scenario& s, std::ostream* out)  { *out << s.name; }

    std::vector<BlockPlan> planBlocks (const Scenario& scenario)
    {
        std::vector<BlockPlan> plans (numBlocks);
        juce::Random random (5);

        for (int block = 0; block < numBlocks; ++block)
        {
            auto& plan = plans[(size_t) block];

            if (scenario.varyBlockSize)
                plan.numSamples = block % 10 == 0 ? maxBlockSize : 1 + (block * 37) % maxBlockSize;

            if (scenario.toggleBypass)
                plan.bypassed = (block / 4) % 2 == 1;

            if (scenario.toggleSpeed && block % 3 == 0)
                plan.changes.push_back ({ speed, (block / 3) % 2 == 0 ? 0.0f : 1.0f });

            if (scenario.automateEverything)
                for (size_t index = 0; index < QuilTapeProcessor::parameterIds.size(); ++index)
                    plan.changes.push_back ({ index, random.nextFloat() });
        }

        return plans;
    }

    class RealTimeScenario : public ::testing::TestWithParam<Scenario>
    {
    protected:
        juce::ScopedJuceInitialiser_GUI juceRuntime;
        const std::vector<BlockPlan> plans = planBlocks (GetParam());
    };

    /** A block of the programme, as a host hands it to a plug-in. */
    AudioChannels programmeBlock (const BlockPlan& plan)
    {
        const auto programme = makeProgramme (2, plan.numSamples);
        return { { programme.getReadPointer (0), programme.getReadPointer (0) + plan.numSamples },
                 { programme.getReadPointer (1), programme.getReadPointer (1) + plan.numSamples } };
    }

    /** What a plug-in allocates and frees inside its process calls over the
        blocks it is given (those with an input), counted in a second run after
        a first that warms it up. */
    template <typename Processing, typename Change>
    HeapTraffic trafficInsideProcess (Processing& processing, const std::vector<AudioChannels>& inputs,
                                      const std::vector<std::vector<Change>>& changes)
    {
        HeapTraffic total;
        processing.aroundProcess = [&] (bool inside)
        {
            if (inside)
            {
                startCounting();
                return;
            }

            stopCounting();
            total.allocations += allocations;
            total.releases += releases;
        };

        for (int run = 0; run < 2; ++run)
        {
            total = {};

            for (size_t block = 0; block < inputs.size(); ++block)
                if (! inputs[block].empty())
                    processing.process (inputs[block], changes[block]);
        }

        return total;
    }
}

// The processor itself, from the first block after preparing: the host's
// parameter changes happen between the blocks, as they reach the raw values.
TEST_P (RealTimeScenario, TheProcessorNeitherAllocatesNorFrees)
{
    QuilTapeProcessor processor;
    processor.prepareToPlay (sampleRate, maxBlockSize);

    const auto programme = makeProgramme (2, maxBlockSize);
    juce::AudioBuffer<float> buffer (2, maxBlockSize);
    juce::MidiBuffer midi;
    HeapTraffic total;

    for (const auto& plan : plans)
    {
        for (auto [index, value] : plan.changes)
            processor.getParameters()[(int) index]->setValueNotifyingHost (value);

        buffer.setSize (2, plan.numSamples, false, false, true);
        buffer.makeCopyOf (programme, true);
        buffer.setSize (2, plan.numSamples, true, false, true);

        const auto traffic = heapTrafficOf ([&]
        {
            if (plan.bypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
        });

        total.allocations += traffic.allocations;
        total.releases += traffic.releases;
    }

    EXPECT_EQ (total.allocations, 0);
    EXPECT_EQ (total.releases, 0);
}

// The whole plug-in as a host drives it through the VST3 interface, the
// parameter changes (the bypass among them) arriving with each block. Counted
// inside IAudioProcessor::process only, after one warm-up run of the scenario.
TEST_P (RealTimeScenario, TheVst3PluginNeitherAllocatesNorFreesInProcess)
{
    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    Vst3Processing processing { plugin, sampleRate, maxBlockSize };

    const auto parameters = plugin.getParameters();   // the seven in layout order, then the bypass
    ASSERT_EQ (parameters.size(), QuilTapeProcessor::parameterIds.size() + 1);
    const auto bypassId = parameters.back().id;

    std::vector<AudioChannels> inputs;
    std::vector<std::vector<ParameterChange>> changes;
    bool bypassed = false;

    for (const auto& plan : plans)
    {
        inputs.push_back (programmeBlock (plan));
        auto& blockChanges = changes.emplace_back();

        for (auto [index, value] : plan.changes)
            blockChanges.push_back ({ parameters[index].id, value });

        if (plan.bypassed != bypassed)
            blockChanges.push_back ({ bypassId, plan.bypassed ? 1.0 : 0.0 });

        bypassed = plan.bypassed;
    }

    const auto traffic = trafficInsideProcess (processing, inputs, changes);
    EXPECT_EQ (traffic.allocations, 0);
    EXPECT_EQ (traffic.releases, 0);
}

// The CLAP plug-in as a CLAP host drives it: the parameter changes arrive as
// events with each block, in the parameters' own units; a CLAP host bypasses a
// plug-in by not processing it. Counted inside process only, after one
// warm-up run of the scenario.
TEST_P (RealTimeScenario, TheClapPluginNeitherAllocatesNorFreesInProcess)
{
    ClapTestHost host { clapPluginUnderTest() };
    ClapPlugin plugin { host };
    ClapProcessing processing { plugin, sampleRate, maxBlockSize };

    const auto parameters = plugin.getParameters();   // the seven, in layout order
    ASSERT_EQ (parameters.size(), QuilTapeProcessor::parameterIds.size());

    std::vector<ClapAudio> inputs;
    std::vector<std::vector<ClapParameterChange>> changes;

    for (const auto& plan : plans)
    {
        inputs.push_back (plan.bypassed ? ClapAudio {} : programmeBlock (plan));
        auto& blockChanges = changes.emplace_back();

        for (auto [index, value] : plan.changes)
        {
            const auto& info = parameters[index];
            auto plain = info.min_value + value * (info.max_value - info.min_value);
            blockChanges.push_back ({ info.id, (info.flags & CLAP_PARAM_IS_STEPPED) != 0 ? std::round (plain) : plain });
        }
    }

    const auto traffic = trafficInsideProcess (processing, inputs, changes);
    EXPECT_EQ (traffic.allocations, 0);
    EXPECT_EQ (traffic.releases, 0);
}

INSTANTIATE_TEST_SUITE_P (Playback, RealTimeScenario,
                          ::testing::Values (Scenario { "SpeedToggledEveryThirdBlock",  true,  false, false, false },
                                             Scenario { "EveryParameterEveryBlock",     false, true,  false, false },
                                             Scenario { "BypassToggledEveryFourBlocks", false, false, true,  false },
                                             Scenario { "BlockSizesOneToTheMaximum",    false, false, false, true },
                                             Scenario { "AllAtOnce",                    true,  true,  true,  true }),
                          [] (const ::testing::TestParamInfo<Scenario>& scenario) { return std::string (scenario.param.name); });

//==============================================================================
// The counter itself must see both kinds of allocation it is there to catch,
// in this program and inside the plug-in's own module.
TEST (DspRealTime, CounterSeesOperatorNewAndTheCAllocator)
{
    const auto traffic = heapTrafficOf ([]
    {
        int* volatile number = new int (1);
        delete number;
        juce::HeapBlock<float> block (16);
    });

    EXPECT_EQ (traffic.allocations, 2);
    EXPECT_EQ (traffic.releases, 2);
}

// Activating makes the plug-in size its delay lines; the host side of that
// call allocates nothing.
TEST (DspRealTime, CounterSeesThePluginModuleAllocate)
{
    Vst3TestHost host { bundleUnderTest() };
    Vst3Plugin plugin { host };
    const auto traffic = heapTrafficOf ([&] { Vst3Processing processing { plugin, sampleRate, maxBlockSize }; });

    EXPECT_GT (traffic.allocations, 0);
}
