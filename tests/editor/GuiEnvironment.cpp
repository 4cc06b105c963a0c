/*
 * Registers a GoogleTest environment that starts JUCE's GUI subsystem before any test runs and
 * shuts it down after the last one, so editor tests can build components, timers and attachments.
 */
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    /** Components, timers and attachments need JUCE's message manager. */
    class GuiEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override      { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
        void TearDown() override   { initialiser.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    };

    [[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new GuiEnvironment);
}
