/*
 * Renders a batch by starting one child copy of the running executable per input, with the child's
 * stdout and stderr sent into a pipe that the parent reads. renderBatch first maps each input to
 * its output file and rejects two inputs that share one, then makes the folder. It then loops: on
 * an interrupt it sends SIGTERM to running children once, starts jobs until `options.jobs` are
 * running, redraws the progress line and polls the running pipes for up to 200 ms. When a pipe
 * reaches its end, collect reaps the child and sets the job's final state from its exit code. Once
 * nothing is running, a table of every job is printed and the exit code is chosen.
 */
#include "Batch.h"
#include "Render.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <ostream>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so that each child inherits this process's environment.
extern char** environ;

namespace
{
    /** One file of the batch, and the process that renders it. */
    struct Job
    {
        juce::File input, output;
        // Set by posix_spawn in start; it is only valid once the state is running.
        pid_t pid = -1;
        // The read end held by the parent; collect sets it back to -1 after closing it at the end
        // of the output.
        int outputPipe = -1;        // the process's stdout and stderr
        // Raw bytes read from the pipe; they are shown only for a failed job, through messagesOf.
        std::string messages;
        // startedAt is read from the millisecond hi-res counter; seconds is the wall time from the
        // start until the child was reaped.
        double startedAt = 0.0, seconds = 0.0;
        // start moves a job from waiting to running, and collect moves it from running to done,
        // failed or interrupted. A job never started stays waiting.
        enum class State { waiting, running, done, failed, interrupted } state = State::waiting;
    };

    /** Starts this tool on one file; its stdout and stderr go to a pipe. */
    void start (Job& job, const BatchOptions& options)
    {
        // The first argument is the full path of this executable, because posix_spawn takes the
        // path as given. The child gets the render options, then the input, the output and
        // --quiet.
        juce::StringArray arguments { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName() };
        arguments.addArray (options.renderArguments);
        arguments.addArray ({ job.input.getFullPathName(), job.output.getFullPathName(), "--quiet" });

        // argv is built only after strings stops growing, since a reallocation of strings could
        // move the buffers that argv points into.
        std::vector<std::string> strings;
        std::vector<char*> argv;

        for (const auto& argument : arguments)
            strings.push_back (argument.toStdString());

        for (auto& string : strings)
            argv.push_back (string.data());

        // execve-style argument lists must end with a null pointer.
        argv.push_back (nullptr);

        int pipeEnds[2];

        if (::pipe (pipeEnds) != 0)
            throw ToolError { "cannot start a render: " + juce::String (std::strerror (errno)) };

        // In the child, stdout and stderr both become the write end of the pipe, and the read end
        // is closed.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose (&actions, pipeEnds[0]);

        // After the spawn, the parent closes its own write end, so that read returns 0 once the
        // child's copies close; otherwise the end of the output would never be seen.
        const auto result = posix_spawn (&job.pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);

        // A failed spawn closes the read end as well and throws out of renderBatch.
        if (result != 0)
        {
            ::close (pipeEnds[0]);
            throw ToolError { "cannot start a render: " + juce::String (std::strerror (result)) };
        }

        job.outputPipe = pipeEnds[0];
        job.state = Job::State::running;
        job.startedAt = juce::Time::getMillisecondCounterHiRes();
    }

    /** Reads what a running job has said; at the end of its output, waits for it. */
    void collect (Job& job)
    {
        // One read of at most 4096 bytes per poll round; longer output is read on later rounds.
        char buffer[4096];
        const auto numRead = ::read (job.outputPipe, buffer, sizeof (buffer));

        // A positive count is data. A count of 0 (every write end closed), like a -1 error, is
        // treated as the end of the output.
        if (numRead > 0)
        {
            job.messages.append (buffer, (size_t) numRead);
            return;
        }

        ::close (job.outputPipe);
        job.outputPipe = -1;

        // waitpid blocks until this child exits, then seconds is measured up to that point.
        int status = 0;
        ::waitpid (job.pid, &status, 0);
        job.seconds = (juce::Time::getMillisecondCounterHiRes() - job.startedAt) / 1000.0;

        // A child killed by a signal counts as 128 plus the signal number: SIGTERM (15) gives 143,
        // which counts as failed, while SIGINT (2) gives 130. Only an exit code equal to
        // ToolError::interrupted marks the job as interrupted.
        const auto exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        job.state = exitCode == 0 ? Job::State::done
                  : exitCode == ToolError::interrupted ? Job::State::interrupted
                  : Job::State::failed;
    }

    /** What a job said, without the tool's name in front of each line. */
    juce::String messagesOf (const Job& job)
    {
        // fromFirstOccurrenceOf returns an empty string when the prefix is absent, so only lines
        // carrying "quiltape-render: " survive. For example, "quiltape-render: cannot read x"
        // becomes "cannot read x", and the surviving lines are joined with "; ".
        juce::StringArray lines;
        lines.addLines (juce::String (job.messages).trim());

        for (auto& line : lines)
            line = line.fromFirstOccurrenceOf ("quiltape-render: ", false, false);

        lines.removeEmptyStrings();
        return lines.joinIntoString ("; ");
    }

    // Redraws one line in place with \r. Done and failed jobs fill the bar, and interrupted ones
    // do not; with 3 of 8 finished, 3 * 30 / 8 = 11 '#' characters are drawn.
    void showProgress (const std::vector<Job>& jobs, bool enabled)
    {
        if (! enabled)
            return;

        int numFinished = 0, numRunning = 0;

        for (const auto& job : jobs)
        {
            numFinished += job.state == Job::State::done || job.state == Job::State::failed ? 1 : 0;
            numRunning += job.state == Job::State::running ? 1 : 0;
        }

        constexpr int width = 30;
        const auto filled = numFinished * width / (int) jobs.size();
        std::cerr << "\r  [" << std::string ((size_t) filled, '#') << std::string ((size_t) (width - filled), '.') << "] "
                  << numFinished << " of " << jobs.size() << " files, " << numRunning << " rendering   " << std::flush;
    }
}

//==============================================================================
juce::File batchOutputFor (const juce::File& input, const BatchOptions& options)
{
    // With no output type, a wav, aif, aiff or flac input keeps its lowercased extension and
    // anything else becomes wav: "take.MP3" gives "take.wav" and "Loop.AIF" gives "Loop.aif".
    auto type = options.outputType;

    if (type.isEmpty())
    {
        const auto extension = input.getFileExtension().toLowerCase().trimCharactersAtStart (".");
        type = extension == "wav" || extension == "aif" || extension == "aiff" || extension == "flac" ? extension
                                                                                                       : juce::String ("wav");
    }

    // Only the extension changes, so with type "wav" both "a.wav" and "a.flac" map to "a.wav";
    // renderBatch rejects that pair.
    return options.folder.getChildFile (input.getFileNameWithoutExtension() + "." + type);
}

int renderBatch (const BatchOptions& options, std::ostream& report)
{
    std::vector<Job> jobs;
    // Maps each output's full path to the input that claimed it first; it is used only for the
    // check below, before any folder or process is made.
    std::map<juce::String, juce::File> outputs;

    for (const auto& input : options.inputs)
    {
        const auto output = batchOutputFor (input, options);

        if (const auto taken = outputs.find (output.getFullPathName()); taken != outputs.end())
            throw ToolError { input.getFileName() + " and " + taken->second.getFileName() + " would both be rendered into "
                              + output.getFullPathName() + "; rename one of them", ToolError::badRequest };

        outputs[output.getFullPathName()] = input;
        jobs.push_back ({ input, output });
    }

    // The folder is made only after every input has passed the duplicate check.
    if (! options.folder.isDirectory() && ! options.folder.createDirectory())
        throw ToolError { "cannot make the folder " + options.folder.getFullPathName() };

    // The bar is drawn only on a terminal, since its \r redraws would fill a redirected log.
    const bool showBar = ! options.quiet && isatty (STDERR_FILENO);
    // The index of the first job not yet started; jobs start in input order.
    size_t next = 0;
    // Makes sure SIGTERM goes out only once, and blocks any new start after an interrupt.
    bool stopping = false;

    for (;;)
    {
        if (interruptRequested() && ! stopping)
        {
            // Each render stops and cleans up after itself.
            stopping = true;

            for (auto& job : jobs)
                if (job.state == Job::State::running)
                    ::kill (job.pid, SIGTERM);
        }

        // Recounted on each pass, because collect changes job states between passes.
        int numRunning = 0;

        for (const auto& job : jobs)
            numRunning += job.state == Job::State::running ? 1 : 0;

        // Tops up the free slots: with jobs = 3 and 10 inputs, the first pass starts three jobs,
        // and each later pass replaces the ones that finished.
        while (! stopping && numRunning < options.jobs && next < jobs.size())
        {
            start (jobs[next++], options);
            ++numRunning;
        }

        showProgress (jobs, showBar);

        // Reached when all jobs are started and reaped, or when stopping leaves none running; jobs
        // that were never started stay waiting.
        if (numRunning == 0)
            break;

        // watched and watchedJobs are parallel, so entry i of one belongs to entry i of the other.
        std::vector<pollfd> watched;
        std::vector<Job*> watchedJobs;

        for (auto& job : jobs)
        {
            if (job.state == Job::State::running)
            {
                watched.push_back ({ job.outputPipe, POLLIN, 0 });
                watchedJobs.push_back (&job);
            }
        }

        // The 200 ms timeout rechecks the interrupt and the bar even while no child writes. Any
        // revents, including a hang-up at the end, leads to one collect call.
        if (::poll (watched.data(), watched.size(), 200) > 0)
            for (size_t i = 0; i < watched.size(); ++i)
                if (watched[i].revents != 0)
                    collect (*watchedJobs[i]);
    }

    // 78 spaces erase the progress line before the summary.
    if (showBar)
        std::cerr << '\r' << std::string (78, ' ') << '\r' << std::flush;

    int numDone = 0, numFailed = 0;

    for (const auto& job : jobs)
    {
        numDone += job.state == Job::State::done ? 1 : 0;
        numFailed += job.state == Job::State::failed ? 1 : 0;
    }

    // Counts interrupted jobs and those never started, since no job is still running once the loop
    // ends.
    const auto numNotRendered = (int) jobs.size() - numDone - numFailed;

    // The summary: every file, and why each failure failed.
    if (! options.quiet || numFailed > 0 || numNotRendered > 0)
    {
        // The width of the longest file name, so that the status column lines up.
        auto nameWidth = 0;

        for (const auto& job : jobs)
            nameWidth = juce::jmax (nameWidth, job.input.getFileName().length());

        // In quiet mode, the summary appears only when something failed or was not rendered, and
        // it goes to stderr.
        auto& out = options.quiet ? std::cerr : report;
        out << "QuilTape batch: " << jobs.size() << " files into " << options.folder.getFullPathName() << ", "
            << options.jobs << " at a time\n";

        for (const auto& job : jobs)
        {
            out << "  " << job.input.getFileName().paddedRight (' ', nameWidth) << "  ";

            switch (job.state)
            {
                case Job::State::done:          out << "done     " << job.output.getFileName() << " (" << juce::String (job.seconds, 1) << " s)"; break;
                case Job::State::failed:        out << "FAILED   " << messagesOf (job); break;
                case Job::State::interrupted:   out << "stopped  interrupted; nothing written"; break;
                // Running cannot remain after the loop, which ends only with none running; it is
                // grouped with waiting so that the switch covers every state.
                case Job::State::waiting:
                case Job::State::running:       out << "skipped  interrupted before it started"; break;
            }

            out << "\n";
        }

        out << numDone << " done, " << numFailed << " failed";

        if (numNotRendered > 0)
            out << ", " << numNotRendered << " not rendered (interrupted)";

        out << "\n" << std::flush;
    }

    // An interrupt decides the exit code even when some renders also failed.
    if (interruptRequested())
        return ToolError::interrupted;

    return numFailed > 0 ? ToolError::failed : 0;
}
