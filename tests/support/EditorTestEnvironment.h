#pragma once

// Editor tests on the fake browser: a private settings folder for the
// remembered editor size, and fake platforms for every web view.

#include "support/FakeWebPlatform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_webview
{

// Points XDG_CONFIG_HOME at a fresh folder for one test and restores it.
struct ScopedSettingsFolder
{
    ScopedSettingsFolder()
    {
        root = juce::File::createTempFile ("tolp-editor");
        root.createDirectory();

        if (const char* old = std::getenv ("XDG_CONFIG_HOME"))
            saved = old;

        setenv ("XDG_CONFIG_HOME", root.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedSettingsFolder()
    {
        if (saved.has_value())
            setenv ("XDG_CONFIG_HOME", saved->c_str(), 1);
        else
            unsetenv ("XDG_CONFIG_HOME");

        root.deleteRecursively();
    }

    juce::File settingsFile() const
    {
        return root.getChildFile ("Quorle Audio/TOLP/Settings/TOLP.settings");
    }

    juce::File root;
    std::optional<std::string> saved;
};

} // namespace testing_webview
