/*
 * Checks where editor-size settings live and how they are saved and read back, with each test
 * given its own temporary home and config folders. The fixture swaps HOME and XDG_CONFIG_HOME in
 * SetUp, then puts back the earlier values, or their absence, in TearDown. The tests cover the
 * folder choice for each XDG_CONFIG_HOME form, default and saved sizes, and lenient number
 * parsing. They also cover skipping the write of an unchanged size, per-instance copies and
 * failure reporting.
 */
#include "ProcessorTestHelpers.h"

#include <cstdlib>

namespace
{
// Points HOME and XDG_CONFIG_HOME into a fresh temporary folder for one test
// and restores them afterwards.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only yields an unused unique name; createDirectory then makes it a
        // folder.
        root = juce::File::createTempFile ("tolp-settings");
        root.createDirectory();
        // Saved before being overwritten so that TearDown can restore them.
        saveVariable ("HOME", savedHome);
        saveVariable ("XDG_CONFIG_HOME", savedXdg);
        // The home and config folders are only named here, not created.
        setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        restoreVariable ("HOME", savedHome);
        restoreVariable ("XDG_CONFIG_HOME", savedXdg);
        root.deleteRecursively();
    }

    juce::File settingsFile() const
    {
        // The settings folder expected under the config base set in SetUp, plus the settings file
        // name.
        return root.getChildFile ("config/Quorle Audio/TOLP/Settings/TOLP.settings");
    }

    void writeSettings (const juce::String& xml) const
    {
        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (xml);
    }

    juce::File root;

private:
    static void saveVariable (const char* name, std::optional<std::string>& saved)
    {
        // An unset variable leaves saved empty, which restoreVariable turns into unsetenv rather
        // than an empty value.
        if (const char* value = std::getenv (name))
            saved = value;
    }

    static void restoreVariable (const char* name, const std::optional<std::string>& saved)
    {
        if (saved)
            setenv (name, saved->c_str(), 1);
        else
            unsetenv (name);
    }

    std::optional<std::string> savedHome, savedXdg;
};
} // namespace

TEST_F (SettingsTest, FolderFollowsTheEnvironment)
{
    const auto home = root.getChildFile ("home");
    struct Case { const char* xdg; juce::File expectedBase; };
    // Only an absolute XDG_CONFIG_HOME is used. Unset, empty and relative values all fall back to
    // .config under HOME.
    const Case cases[] = {
        { "/tmp/somewhere/config", juce::File ("/tmp/somewhere/config") },
        { nullptr, home.getChildFile (".config") },
        { "", home.getChildFile (".config") },
        { "relative/config", home.getChildFile (".config") },
    };
    for (const auto& c : cases)
    {
        if (c.xdg != nullptr)
            setenv ("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv ("XDG_CONFIG_HOME");
        EXPECT_EQ (Harmolant::getSettingsFolder(), c.expectedBase.getChildFile ("Quorle Audio/TOLP/Settings"))
            << (c.xdg ? c.xdg : "(unset)");
    }
}

TEST_F (SettingsTest, DefaultSizeWithoutAFile)
{
    P p;
    EXPECT_EQ (p.loadEditorSize(), std::make_pair (900, 600));
    // Loading alone must not create the file.
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (SettingsTest, SavedSizeIsWrittenAsXmlAndLoadedByANewInstance)
{
    {
        // Scoped so the writer is destroyed before the file is inspected and a new instance reads
        // it.
        P p;
        EXPECT_TRUE (p.saveEditorSize ({ 1089, 900 }));
    }
    ASSERT_TRUE (settingsFile().existsAsFile());
    const auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    std::map<juce::String, juce::String> values;
    // Each stored value is a VALUE element with name and val attributes under the PROPERTIES root.
    for (auto* child : xml->getChildWithTagNameIterator ("VALUE"))
        values[child->getStringAttribute ("name")] = child->getStringAttribute ("val");
    EXPECT_EQ (values["width"], "1089");
    EXPECT_EQ (values["height"], "900");

    P later;
    EXPECT_EQ (later.loadEditorSize(), std::make_pair (1089, 900));
}

TEST_F (SettingsTest, StoredTextsAsNumbers)
{
    struct Case { const char* width; int expected; };
    // Leading digits are read and the rest ignored, and no digits give 0. "1200px" yields 1200,
    // while "abc" and "" yield 0.
    const Case cases[] = { { "abc", 0 }, { "1200px", 1200 }, { "", 0 }, { "640", 640 } };
    for (const auto& c : cases)
    {
        // The height key is written as "Height", which does not match, so height falls back to 600
        // and keys prove case-sensitive.
        writeSettings (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><PROPERTIES>")
                       + "<VALUE name=\"width\" val=\"" + c.width + "\"/>"
                       + "<VALUE name=\"Height\" val=\"1000\"/></PROPERTIES>");
        P p;
        EXPECT_EQ (p.loadEditorSize(), std::make_pair (c.expected, 600)) << c.width;
    }
}

TEST_F (SettingsTest, SavingTheSameSizeTwiceWritesOnce)
{
    P p;
    ASSERT_TRUE (p.saveEditorSize ({ 1000, 700 }));
    // Deleting the file shows whether the second save writes. It still reports success but leaves
    // no file, since the size equals the one already saved.
    ASSERT_TRUE (settingsFile().deleteFile());
    EXPECT_TRUE (p.saveEditorSize ({ 1000, 700 }));
    EXPECT_FALSE (settingsFile().exists());
    EXPECT_EQ (p.getSavedEditorSize(), std::make_pair (1000, 700));
}

TEST_F (SettingsTest, InstancesKeepTheCopyTheyRead)
{
    // Each instance keeps the copy it read. Early still sees 900×600 after writer saves, and its
    // own later save replaces 1200×800 on disk.
    P early;
    EXPECT_EQ (early.loadEditorSize(), std::make_pair (900, 600));

    P writer;
    ASSERT_TRUE (writer.saveEditorSize ({ 1200, 800 }));

    P late;
    EXPECT_EQ (late.loadEditorSize(), std::make_pair (1200, 800));
    EXPECT_EQ (early.loadEditorSize(), std::make_pair (900, 600));

    ASSERT_TRUE (early.saveEditorSize ({ 950, 650 }));
    P after;
    EXPECT_EQ (after.loadEditorSize(), std::make_pair (950, 650));
}

TEST_F (SettingsTest, UnwritableFolderReportsFailure)
{
    // A file where the settings folder should be makes the write fail.
    root.getChildFile ("config/Quorle Audio").create();
    root.getChildFile ("config/Quorle Audio/TOLP").replaceWithText ("in the way");
    P p;
    EXPECT_FALSE (p.saveEditorSize ({ 1000, 700 }));
    // A failed write still updates the size the instance reports as saved.
    EXPECT_EQ (p.getSavedEditorSize(), std::make_pair (1000, 700));
}
