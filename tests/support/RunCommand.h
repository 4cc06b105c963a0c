#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>

namespace testsupport
{
    struct CommandResult
    {
        int exitCode = -1;
        std::string output;   // standard output and standard error
    };

    /** Runs a command line through the shell, as a user types it, and waits for it. */
    inline CommandResult runCommand (const std::string& command)
    {
        CommandResult result;
        auto* pipe = popen ((command + " 2>&1").c_str(), "r");

        if (pipe == nullptr)
            return result;

        char buffer[4096];

        while (const auto count = std::fread (buffer, 1, sizeof (buffer), pipe))
            result.output.append (buffer, count);

        const auto status = pclose (pipe);
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        return result;
    }

    /** A path as one word of a command line. */
    inline std::string quoted (const juce::File& file)
    {
        return "'" + file.getFullPathName().replace ("'", "'\\''").toStdString() + "'";
    }
}
