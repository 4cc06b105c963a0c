// The audio thread must not allocate or free: this program replaces every
// global operator new and delete, and the C allocator that JUCE's HeapBlock
// calls directly, so that each call on the test's own thread is counted.

#include "QuilTape.h"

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

    /** What the given calls allocate and free on this thread. */
    template <typename Function>
    HeapTraffic heapTrafficOf (Function&& function)
    {
        allocations = releases = 0;
        countingOnThisThread = true;
        function();
        countingOnThisThread = false;
        return { allocations, releases };
    }

    void setParameter (QuilTapeProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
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
    setParameter (processor, "speed", block.speed);
    setParameter (processor, "hiss", 1.0f);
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

// A new tape speed re-designs the filters in the next block, which may allocate
// the new designs and free the old; the blocks after it are clean again.
TEST (DspRealTime, OnlyTheBlockAfterASpeedChangeTouchesTheHeap)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    QuilTapeProcessor processor;
    processor.prepareToPlay (48000.0, 512);

    const auto programme = makeProgramme (2, 512);
    auto buffer = programme;
    juce::MidiBuffer midi;
    auto processOneBlock = [&] { buffer.makeCopyOf (programme, true); processor.processBlock (buffer, midi); };

    EXPECT_EQ (heapTrafficOf (processOneBlock).allocations, 0);

    setParameter (processor, "speed", 0.0f);
    const auto change = heapTrafficOf (processOneBlock);
    EXPECT_GT (change.allocations, 0);
    EXPECT_GT (change.releases, 0);

    const auto after = heapTrafficOf ([&] { for (int i = 0; i < 50; ++i) processOneBlock(); });
    EXPECT_EQ (after.allocations, 0);
    EXPECT_EQ (after.releases, 0);
}

// The counter itself must see both kinds of allocation it is there to catch.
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
