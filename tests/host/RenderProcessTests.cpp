// The renderer as a process: run as a user runs it, with its exit status,
// messages, signals, display and the files and permissions it leaves.
#include "FolderSnapshot.h"
#include "hosting/DemoClip.h"
#include "hosting/RenderJob.h"
#include "support/PrivateXServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace TolpHosting;
namespace fs = std::filesystem;

namespace
{
// A bound that only turns a hang into a failure: far above what the slowest
// run on a loaded machine takes.
constexpr int hangBoundMs = 180000;

// The user nobody, for runs that must not have the superuser's rights.
constexpr uid_t nobody = 65534;

std::string readText (const fs::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return std::string (std::istreambuf_iterator<char> (in), {});
}

// Whether another user (nobody) can reach and run the file: every folder on
// its way lets others through, and the file lets them run it.
bool othersCanRun (const fs::path& file)
{
    struct stat info {};
    if (stat (file.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
        return false;
    for (auto folder = file.parent_path(); ! folder.empty(); folder = folder.parent_path())
    {
        if (stat (folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (folder == folder.root_path())
            break;
    }
    return true;
}

// One run of the built tolp-render, its standard output and error going to
// files in a folder of their own.
class RendererProcess
{
public:
    struct Options
    {
        std::map<std::string, std::optional<std::string>> environment; // set, or removed when empty
        mode_t umask = 022;
        bool unprivileged = false; // when run as root: run it as nobody
    };

    RendererProcess (const std::vector<std::string>& arguments, const fs::path& logs, const Options& options)
        : outPath (logs / "stdout"), errPath (logs / "stderr")
    {
        std::vector<std::string> args { TOLP_RENDER_PATH };
        args.insert (args.end(), arguments.begin(), arguments.end());

        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            if (options.environment.count (entry.substr (0, entry.find ('='))) == 0)
                environment.push_back (entry);
        }
        for (const auto& [name, value] : options.environment)
            if (value)
                environment.push_back (name + "=" + *value);

        // Everything the child needs is made before fork: after it only
        // async-signal-safe calls are allowed.
        std::vector<char*> argv, envp;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        const int out = open (outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open (errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool dropRights = options.unprivileged && geteuid() == 0;

        pid = fork();
        if (pid == 0)
        {
            umask (options.umask);
            if (dropRights && (setgroups (0, nullptr) != 0 || setgid (nobody) != 0 || setuid (nobody) != 0))
                _exit (126);
            dup2 (out, STDOUT_FILENO);
            dup2 (err, STDERR_FILENO);
            execve (argv[0], argv.data(), envp.data());
            _exit (127);
        }
        close (out);
        close (err);
    }

    ~RendererProcess()
    {
        if (running())
            kill (pid, SIGKILL);
        wait();
    }

    bool running()
    {
        if (pid <= 0 || status)
            return false;
        int s = 0;
        if (waitpid (pid, &s, WNOHANG) == pid)
            status = s;
        return ! status;
    }

    // Waits for the end: the exit status, or 1000 + the signal that ended it.
    int wait()
    {
        if (pid > 0 && ! status)
        {
            int s = 0;
            while (waitpid (pid, &s, 0) < 0 && errno == EINTR) {}
            status = s;
        }
        return ! status ? -1 : WIFEXITED (*status) ? WEXITSTATUS (*status) : 1000 + WTERMSIG (*status);
    }

    void signal (int number) { kill (pid, number); }

    std::string output() const { return readText (outPath); }
    std::string errors() const { return readText (errPath); }

    // Waits while the process runs until ready() holds; false when the
    // process ended first (or after the hang bound).
    bool waitUntil (const std::function<bool()>& ready)
    {
        for (int waited = 0; waited < hangBoundMs; waited += 5)
        {
            if (ready())
                return true;
            if (! running())
                return false;
            usleep (5000);
        }
        return false;
    }

    // Waits until it shows its progress on stderr: the render has started.
    bool waitForRendering()
    {
        return waitUntil ([this] { return errors().find ("rendering: ") != std::string::npos; });
    }

private:
    fs::path outPath, errPath;
    pid_t pid = -1;
    std::optional<int> status;
};

class RenderProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto base = juce::File::createTempFile ("tolp-render-process");
        base.createDirectory();
        root = base.getFullPathName().toStdString();
        folder = root / "work";
        logs = root / "logs";
        fs::create_directories (folder);
        fs::create_directories (logs);
    }

    void TearDown() override
    {
        // Folders a test made read-only must not stop the clean-up.
        for (const auto& entry : fs::recursive_directory_iterator (root))
            if (entry.is_directory() && ! entry.is_symlink())
                fs::permissions (entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all (root);
    }

    // Runs the renderer to its end; returns its exit status and keeps its stderr.
    int run (const std::vector<std::string>& arguments, const RendererProcess::Options& options = {})
    {
        RendererProcess renderer (arguments, logs, options);
        const int code = renderer.wait();
        errors = renderer.errors();
        return code;
    }

    std::string at (const std::string& name) const { return (folder / name).string(); }

    juce::AudioBuffer<float> readWav (const std::string& name) const
    {
        auto stream = juce::File (at (name)).createInputStream();
        if (stream == nullptr)
            return {};
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return audio;
    }

    void writeFloatWav (const std::string& name, const juce::AudioBuffer<float>& audio) const
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            juce::File (at (name)).createOutputStream().release(), 44100.0, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    mode_t modeOf (const std::string& name) const
    {
        struct stat info {};
        stat (at (name).c_str(), &info);
        return info.st_mode & 07777;
    }

    folder_snapshot::Snapshot snapshot() const { return folder_snapshot::take (folder); }

    fs::path root, folder, logs;
    std::string errors;
};

std::string octal (mode_t mode)
{
    char text[8];
    std::snprintf (text, sizeof (text), "%04o", (unsigned) mode);
    return text;
}
} // namespace

TEST_F (RenderProcessTest, AnInterruptedRunRemovesItsUnfinishedFileAndEndsAsTheSignalSays)
{
    // A long demo clip: the signal comes while it renders, with the
    // unfinished output file already made beside the target.
    struct Case { int signal; int status; };
    const Case cases[] = { { SIGINT, 130 }, { SIGTERM, 143 }, { SIGHUP, 129 } };

    for (const auto& c : cases)
    {
        std::ofstream (at ("take.wav")) << "the previous take";
        const auto before = snapshot();

        RendererProcess renderer ({ "-s", "120", "-o", at ("take.wav") }, logs, {});
        bool unfinishedFileMade = false;
        ASSERT_TRUE (renderer.waitForRendering()) << strsignal (c.signal) << ": " << renderer.errors();
        for (const auto& entry : fs::directory_iterator (folder))
            unfinishedFileMade |= entry.path().filename().string().rfind (".tolp-render-", 0) == 0;
        EXPECT_TRUE (unfinishedFileMade) << strsignal (c.signal);

        renderer.signal (c.signal);
        EXPECT_EQ (renderer.wait(), c.status) << strsignal (c.signal) << ": " << renderer.errors();
        EXPECT_EQ (folder_snapshot::changes (before, snapshot()), "") << strsignal (c.signal);
    }
}

TEST_F (RenderProcessTest, AReplacedFileKeepsItsPermissionsAndAReadOnlyOneIsRefused)
{
    // Read-only means no write permission for the process; for the superuser,
    // who may write to anything, no write permission bit at all.
    struct Case { mode_t mode; int code; };
    const Case cases[] = {
        { 0640, exitOk }, { 0600, exitOk }, { 0664, exitOk }, { 0604, exitOk }, { 0200, exitOk },
        { 0444, exitBadArguments }, { 0400, exitBadArguments }, { 0555, exitBadArguments },
    };

    for (const auto& c : cases)
    {
        std::ofstream (at ("take.wav")) << "the previous take";
        fs::permissions (at ("take.wav"), (fs::perms) c.mode);
        const auto before = snapshot();

        EXPECT_EQ (run ({ "-s", "0.2", "-o", at ("take.wav") }), c.code) << octal (c.mode) << ": " << errors;
        EXPECT_EQ (octal (modeOf ("take.wav")), octal (c.mode));

        if (c.code == exitOk)
            EXPECT_EQ (readWav ("take.wav").getNumSamples(), 8820) << octal (c.mode);
        else
        {
            EXPECT_NE (errors.find ("it is read-only"), std::string::npos) << errors;
            EXPECT_EQ (folder_snapshot::changes (before, snapshot()), "") << octal (c.mode);
        }
        fs::remove (at ("take.wav"));
    }

    // The owner and group stay too, where the process may give them away.
    if (geteuid() == 0)
    {
        std::ofstream (at ("theirs.wav")) << "someone else's take";
        ASSERT_EQ (chown (at ("theirs.wav").c_str(), nobody, nobody), 0);
        ASSERT_EQ (run ({ "-s", "0.2", "-o", at ("theirs.wav") }), exitOk) << errors;
        struct stat info {};
        ASSERT_EQ (stat (at ("theirs.wav").c_str(), &info), 0);
        EXPECT_EQ (info.st_uid, nobody);
        EXPECT_EQ (info.st_gid, nobody);
    }

    // A new file gets the usual permissions: 0666 less the umask.
    for (const mode_t mask : { 022, 027, 002, 077 })
    {
        RendererProcess::Options options;
        options.umask = mask;
        ASSERT_EQ (run ({ "-s", "0.2", "-o", at ("new.wav") }, options), exitOk) << errors;
        EXPECT_EQ (octal (modeOf ("new.wav")), octal (0666 & ~mask)) << "umask " << octal (mask);
        fs::remove (at ("new.wav"));
    }
}

TEST_F (RenderProcessTest, NoDisplayIsOpenedSoOneGoingAwayMidRenderDoesNotMatter)
{
    // A bypassed render, with a virtual display that is stopped while it
    // runs, and with none named at all (where an X library would try ":0"):
    // both finish and give back the demo clip sample for sample.
    const auto clip = makeDemoClip (44100.0, 40.0);
    struct Case { const char* name; bool privateServer; };
    const Case cases[] = { { "display-stopped.wav", true }, { "display-unset.wav", false } };

    for (const auto& c : cases)
    {
        auto server = std::make_unique<test_support::PrivateXServer> ("/usr/bin/Xvfb");
        RendererProcess::Options options;
        if (c.privateServer)
        {
            ASSERT_TRUE (server->start());
            options.environment["DISPLAY"] = server->display();
        }
        else
            options.environment["DISPLAY"] = std::nullopt;

        RendererProcess renderer ({ "-s", "40", "-o", at (c.name), "--bits", "32", "bypass=On" }, logs, options);
        ASSERT_TRUE (renderer.waitForRendering()) << c.name << ": " << renderer.errors();
        server.reset();

        EXPECT_EQ (renderer.wait(), exitOk) << c.name << ": " << renderer.errors();
        EXPECT_EQ (renderer.errors().find ("X connection"), std::string::npos) << renderer.errors();

        const auto output = readWav (c.name);
        ASSERT_EQ (output.getNumSamples(), clip.getNumSamples()) << c.name;
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (output.getReadPointer (ch), clip.getReadPointer (ch), sizeof (float) * (size_t) clip.getNumSamples()), 0)
                << c.name << " channel " << ch;
    }
}

TEST_F (RenderProcessTest, OutputProblemsAreFoundBeforeTheInputIsReadAndSayWhatIsWrong)
{
    // The input is not audio: a run that read it before checking the output
    // would fail on it instead, after the work of loading it.
    std::ofstream (at ("notes.txt")) << "not audio";
    fs::permissions (root, (fs::perms) 0755); // nobody may reach the folder
    fs::permissions (folder, (fs::perms) 0755);
    fs::create_directory (at ("locked"));
    fs::permissions (at ("locked"), (fs::perms) 0555);
    std::ofstream (at ("protected.wav")) << "a protected take";
    fs::permissions (at ("protected.wav"), (fs::perms) 0444);

    const std::string longName (256, 'n'), longFolder (300, 'f');
    std::string longPath = folder.string();
    while (longPath.size() < 4200)
        longPath += "/" + std::string (200, 'd');
    longPath += "/take.wav";

    struct Case { std::string output; bool unprivileged; int code; const char* message; };
    const Case cases[] = {
        { at ("locked/take.wav"), true, exitFailed, "cannot create a file in its folder: Permission denied" },
        { at (longName), false, exitFailed, "File name too long" },
        { at (longFolder + "/take.wav"), false, exitFailed, "its folder cannot be used: File name too long" },
        { longPath, false, exitFailed, "File name too long (the path is " },
        { at ("notes.txt/take.wav"), false, exitFailed, "Not a directory" },
        { at ("missing/take.wav"), false, exitFailed, "folder does not exist" },
        { at ("protected.wav"), false, exitBadArguments, "it is read-only" },
        { at ("newdir/"), false, exitBadArguments, "ends in / and so names a folder" },
    };

    const auto before = snapshot();
    for (const auto& c : cases)
    {
        // Run as root, a row that needs a user without the superuser's rights
        // runs as nobody, who must be able to reach the renderer.
        if (c.unprivileged && geteuid() == 0 && ! othersCanRun (TOLP_RENDER_PATH))
        {
            std::cout << "[ SKIPPED  ] " << c.output << ": nobody cannot reach " << TOLP_RENDER_PATH << "\n";
            continue;
        }

        RendererProcess::Options options;
        options.unprivileged = c.unprivileged;
        EXPECT_EQ (run ({ "-i", at ("notes.txt"), "-o", c.output }, options), c.code) << c.output.substr (0, 300) << ": " << errors;
        EXPECT_NE (errors.find (c.message), std::string::npos) << errors.substr (0, 600);
        EXPECT_EQ (errors.find ("not a WAV"), std::string::npos) << errors.substr (0, 600);
        EXPECT_EQ (folder_snapshot::changes (before, snapshot()), "") << c.output.substr (0, 300);
    }
}

TEST_F (RenderProcessTest, NamesUpToTheSystemLimitAreWritten)
{
    // The unfinished file's name is short, so any name the system takes for
    // the output works.
    for (const size_t length : { 243, 250, 255 })
    {
        const auto name = std::string (length - 4, 'n') + ".wav";
        ASSERT_EQ (run ({ "-s", "0.2", "-o", at (name) }), exitOk) << length << ": " << errors;
        EXPECT_EQ (readWav (name).getNumSamples(), 8820) << length;

        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator (folder))
            entries.push_back (entry.path().filename().string());
        EXPECT_EQ (entries, std::vector<std::string> { name }) << length;
        fs::remove (at (name));
    }
}

TEST_F (RenderProcessTest, ArgumentsAreTakenOnlyWhenTheyMeanOneThing)
{
    writeFloatWav ("in.wav", juce::AudioBuffer<float> (2, 4410));

    struct Case { std::vector<std::string> arguments; int code; const char* message; };
    const Case cases[] = {
        { { "bake=5-3" }, exitBadArguments, "\"5-3\" is not a number (Bake)" },
        { { "bake=5e" }, exitBadArguments, "\"5e\" is not a number (Bake)" },
        { { "bake=0x10" }, exitBadArguments, "\"0x10\" is not a number (Bake)" },
        { { "bake=1e999" }, exitBadArguments, "\"1e999\" is not a number (Bake)" },
        { { "bake=" }, exitBadArguments, "\"\" is not a number (Bake)" },
        { { "-b", "5e" }, exitBadArguments, "block size" },
        { { "-r", "44100-1" }, exitBadArguments, "sample rate" },
        { { "-s", "2-1" }, exitBadArguments, "demo length" },
        { { "-o", at ("newdir/") }, exitBadArguments, "output \"" },
        { { "-i", at ("in.wav/") }, exitBadArguments, "input \"" },
        { { "-i", at ("in.wav"), "-s", "3" }, exitBadArguments, "with --input the whole file is rendered" },
        { { "-i", at ("in.wav"), "-r", "48000" }, exitBadArguments, "leave out --sample-rate" },

        // A number as a whole, with spaces around it or in exponent form, and
        // the input's own rate, are taken.
        { { "bake= 70 " }, exitOk, nullptr },
        { { "-r", "4.41e4" }, exitOk, nullptr },
        { { "-i", at ("in.wav"), "-r", "44100" }, exitOk, nullptr },
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        if (std::find (arguments.begin(), arguments.end(), "-o") == arguments.end())
            arguments.insert (arguments.end(), { "-o", at ("out.wav") });
        if (std::find (arguments.begin(), arguments.end(), "-i") == arguments.end()
            && std::find (arguments.begin(), arguments.end(), "-s") == arguments.end())
            arguments.insert (arguments.end(), { "-s", "0.1" });

        const auto label = c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments[1] : std::string());
        EXPECT_EQ (run (arguments), c.code) << label << ": " << errors;
        if (c.message != nullptr)
        {
            EXPECT_NE (errors.find (c.message), std::string::npos) << label << ": " << errors;
            EXPECT_FALSE (fs::exists (at ("out.wav")) || fs::exists (at ("newdir"))) << label;
        }
        fs::remove (at ("out.wav"));
    }
}

TEST_F (RenderProcessTest, IntegerOutputThatClipsIsWarnedAbout)
{
    // Bypassed, the output is the input: five frames in six of it are
    // beyond full scale, which only the floating-point output holds.
    juce::AudioBuffer<float> input (2, 1200);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1200; ++i)
            input.setSample (ch, i, i % 6 == 0 ? 0.5f : (ch == 0 ? 1.5f : -1.25f));
    writeFloatWav ("in.wav", input);

    struct Case { const char* bits; const char* warning; float kept; };
    const Case cases[] = {
        { "16", "tolp-render: warning: 2000 of 2400 samples (83.3 %) are beyond full scale and are clipped in the 16-bit output;"
                " --bits 32 (floating point) keeps them", 1.0f },
        { "24", "clipped in the 24-bit output", 1.0f },
        { "32", nullptr, 1.5f },
    };

    for (const auto& c : cases)
    {
        ASSERT_EQ (run ({ "-i", at ("in.wav"), "-o", at ("out.wav"), "--bits", c.bits, "bypass=On" }), exitOk) << errors;
        if (c.warning != nullptr)
            EXPECT_NE (errors.find (c.warning), std::string::npos) << c.bits << ": " << errors;
        else
            EXPECT_EQ (errors, "") << c.bits;

        const auto output = readWav ("out.wav");
        ASSERT_EQ (output.getNumSamples(), 1200);
        EXPECT_NEAR (output.getSample (0, 1), c.kept, 1.0e-4f) << c.bits;
    }
}
