#pragma once

// What a folder holds, to show that a run left it as it was.
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

namespace folder_snapshot
{

using Snapshot = std::map<std::string, std::string>;

// Every entry under the folder, hidden ones too, with what it is and holds: a
// file's size, permissions and a hash of its bytes, a link's target, or a folder.
inline Snapshot take (const std::filesystem::path& folder)
{
    Snapshot entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (folder))
    {
        const auto& p = entry.path();
        if (entry.is_symlink())
            entries[p] = "link to " + std::filesystem::read_symlink (p).string();
        else if (entry.is_regular_file())
        {
            std::ifstream in (p, std::ios::binary);
            const std::string bytes (std::istreambuf_iterator<char> (in), {});
            char mode[8];
            std::snprintf (mode, sizeof (mode), "%04o", (unsigned) entry.status().permissions());
            entries[p] = "file of " + std::to_string (bytes.size()) + " bytes, mode " + mode + ", hash "
                         + std::to_string (std::hash<std::string>() (bytes));
        }
        else if (entry.is_directory())
            entries[p] = "folder";
        else
            entries[p] = "other";
    }
    return entries;
}

// What differs between two snapshots, one entry a line; empty when nothing.
inline std::string changes (const Snapshot& before, const Snapshot& after)
{
    std::string text;
    for (const auto& [path, what] : before)
        if (const auto now = after.find (path); now == after.end())
            text += path + ": " + what + ", now gone\n";
        else if (now->second != what)
            text += path + ": " + what + ", now " + now->second + "\n";
    for (const auto& [path, what] : after)
        if (before.count (path) == 0)
            text += path + ": new, " + what + "\n";
    return text;
}

} // namespace folder_snapshot
