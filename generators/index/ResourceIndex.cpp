// Generates the embedded-resource index (namespace BinaryData).
//
//   tolp_resource_index <output folder> <name> <source file name> <path> [...]
//
// For each resource (given as a triple, in index order) it writes a small
// translation unit BinaryData<k>.cpp that embeds the file with the assembler's
// .incbin, followed by one zero byte that the size does not count. The index
// itself goes to BinaryData.cpp: the sizes, the two name lists and the lookup
// by name hash. The declarations are in BinaryData.h beside the CMake script.
//
// Embedding with .incbin keeps the compiler out of the way: a resource of many
// megabytes assembles in milliseconds, where a C++ array literal of it takes
// minutes and gigabytes to compile.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Resource
{
    std::string name, sourceFileName, path;
    std::vector<char> bytes;
};

// The lookup hash: value * 31 + byte over the name, each byte taken as a
// signed char, modulo 2^32.
uint32_t nameHash (const std::string& s)
{
    uint32_t h = 0;
    for (char c : s)
        h = h * 31u + (uint32_t) (int32_t) (signed char) c;
    return h;
}

uint64_t contentHash (const std::vector<char>& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : bytes)
        h = (h ^ (uint8_t) c) * 0x100000001b3ull;
    return h;
}

std::string mangled (const std::string& name)
{
    return "_ZN10BinaryData" + std::to_string (name.size()) + name + "E";
}

std::string cString (const std::string& s)
{
    std::string out = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Writes the file only when its text changes, so unchanged resources are not
// assembled again.
bool writeIfChanged (const std::string& path, const std::string& text)
{
    std::ifstream in (path, std::ios::binary);
    if (in)
    {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text)
            return true;
    }
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return (bool) out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 5 || (argc - 2) % 3 != 0)
    {
        std::fprintf (stderr, "usage: %s <output folder> (<name> <source file name> <path>)...\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    std::vector<Resource> resources;
    for (int i = 2; i < argc; i += 3)
    {
        Resource r { argv[i], argv[i + 1], argv[i + 2], {} };
        std::ifstream in (r.path, std::ios::binary);
        if (! in)
        {
            std::fprintf (stderr, "cannot read %s\n", r.path.c_str());
            return 1;
        }
        r.bytes.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>());
        if (r.path.find_first_of ("\"\\") != std::string::npos)
        {
            std::fprintf (stderr, "unsupported character in path %s\n", r.path.c_str());
            return 1;
        }
        for (const auto& other : resources)
            if (nameHash (other.name) == nameHash (r.name))
            {
                std::fprintf (stderr, "%s and %s have the same hash\n", other.name.c_str(), r.name.c_str());
                return 1;
            }
        resources.push_back (std::move (r));
    }

    for (size_t k = 0; k < resources.size(); ++k)
    {
        const auto& r = resources[k];
        const auto symbol = mangled (r.name);
        char hash[32];
        std::snprintf (hash, sizeof (hash), "%016llx", (unsigned long long) contentHash (r.bytes));
        std::ostringstream s;
        // The content hash in the assembly text makes a compiler cache see a
        // changed resource even though the included path stays the same.
        s << "// Generated: embeds " << r.sourceFileName << " (" << r.bytes.size() << " bytes).\n"
          << "__asm__ (\n"
          << "    \"\\t.section .rodata.BinaryData." << r.name << ",\\\"a\\\",@progbits\\n\"\n"
          << "    \"\\t.globl " << symbol << "\\n\"\n"
          << "    \"\\t.type " << symbol << ", @object\\n\"\n"
          << "    \"\\t.balign 16\\n\"\n"
          << "    \"" << symbol << ":\\n\"\n"
          << "    \"\\t.incbin \\\"" << r.path << "\\\"\\n\"\n"
          << "    \"\\t.byte 0\\n\"\n"
          << "    \"\\t.size " << symbol << ", " << r.bytes.size() + 1 << "\\n\"\n"
          << "    \"\\t# content " << hash << "\\n\"\n"
          << "    \"\\t.previous\\n\");\n";
        if (! writeIfChanged (folder + "/BinaryData" + std::to_string (k + 1) + ".cpp", s.str()))
            return 1;
    }

    std::ostringstream s;
    s << "// Generated: the index of the embedded resources.\n\n#include \"BinaryData.h\"\n\nnamespace BinaryData\n{\n";
    for (const auto& r : resources)
        s << "const int " << r.name << "Size = " << r.bytes.size() << ";\n";
    s << "\nconst char* namedResourceList[] = {\n";
    for (const auto& r : resources)
        s << "    " << cString (r.name) << ",\n";
    s << "};\n\nconst char* sourceFileNames[] = {\n";
    for (const auto& r : resources)
        s << "    " << cString (r.sourceFileName) << ",\n";
    s << "};\n\n"
      << "const char* getNamedResource (const char* resourceNameUTF8, int& numBytes)\n{\n"
      << "    unsigned int hash = 0;\n"
      << "    if (resourceNameUTF8 != nullptr)\n"
      << "        while (*resourceNameUTF8 != 0)\n"
      << "            hash = 31 * hash + (unsigned int) (int) (signed char) *resourceNameUTF8++;\n\n"
      << "    switch (hash)\n    {\n";
    for (const auto& r : resources)
        s << "        case 0x" << std::hex << nameHash (r.name) << std::dec << ": numBytes = " << r.name << "Size; return "
          << r.name << ";\n";
    s << "        default: break;\n    }\n\n    numBytes = 0;\n    return nullptr;\n}\n} // namespace BinaryData\n";
    return writeIfChanged (folder + "/BinaryData.cpp", s.str()) ? 0 : 1;
}
