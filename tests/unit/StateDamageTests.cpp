// Saved states from outside (a project file, a host's undo history) with
// every kind of damage: each loads in bounded time as a state or as nothing,
// leaves every parameter finite and in range, and the next save holds the
// values in force. These run under AddressSanitizer and
// UndefinedBehaviorSanitizer in the sanitizer build, which is where a read
// past a buffer shows.
#include "ProcessorTestHelpers.h"
#include "Processor/SavedStateXml.h"
#include "support/StateMutations.h"
#include "support/TwoBlocksAfterLoad.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>

using namespace ProcessorTest;
using StateMutations::Bytes;

namespace
{
const char* const ids[] = { "mode", "bake", "modulation", "noise", "noiseMode", "lowCut", "highCut" };

using Values = std::map<juce::String, float>;

Values valuesOf (P& p)
{
    Values values;
    for (auto* id : ids)
        values[id] = rawValue (p, id);
    return values;
}

void setValues (P& p, const Values& values)
{
    for (const auto& [id, value] : values)
        setParameter (p, id, value);
}

const Values otherValues { { "mode", 2.0f }, { "bake", 12.5f }, { "modulation", 33.0f }, { "noise", 71.25f },
                           { "noiseMode", 1.0f }, { "lowCut", 120.0f }, { "highCut", 8000.0f } };

// Loads a block and returns how long the load took, in seconds.
double load (P& p, const Bytes& block)
{
    const auto start = std::chrono::steady_clock::now();
    p.setStateInformation (block.data(), (int) block.size());
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

Bytes save (P& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return Bytes (static_cast<const char*> (block.getData()), block.getSize());
}

// Every parameter finite and inside its range; the first fault, or empty.
juce::String parameterFault (P& p)
{
    for (auto* id : ids)
    {
        const auto value = rawValue (p, id);
        const auto& range = p.getValueTreeState().getParameter (id)->getNormalisableRange();
        if (! (value >= range.start && value <= range.end))
            return juce::String (id) + " = " + juce::String (value);
    }
    return {};
}

// Every value a saved block stores for a parameter is a plain number inside
// the parameter's range; the first fault, or empty.
juce::String storedValueFault (P& p, const Bytes& saved)
{
    const auto xml = SavedStateXml::parseBlock (saved.data(), (int) saved.size());
    if (xml == nullptr)
        return "the saved block does not read back";

    for (auto* child : xml->getChildIterator())
    {
        auto* parameter = p.getValueTreeState().getParameter (child->getStringAttribute ("id"));
        if (parameter == nullptr)
            continue;

        const auto text = child->getStringAttribute ("value");
        char* end = nullptr;
        const auto value = std::strtod (text.toRawUTF8(), &end);
        const auto& range = parameter->getNormalisableRange();
        if (text.isEmpty() || *end != 0 || ! (value >= range.start && value <= range.end))
            return parameter->paramID + " stored as \"" + text + "\"";
    }
    return {};
}

// Valid blocks from several configurations, one with a foreign root.
std::vector<Bytes> validBlocks()
{
    const std::vector<Values> configurations {
        {},
        otherValues,
        { { "mode", 0.0f }, { "bake", 100.0f }, { "modulation", 100.0f }, { "noise", 100.0f }, { "lowCut", 2500.0f }, { "highCut", 300.0f } },
        { { "mode", 3.0f }, { "bake", 0.01f }, { "noise", 49.99f }, { "noiseMode", 1.0f }, { "lowCut", 30.01f }, { "highCut", 19999.99f } },
        { { "mode", 1.0f }, { "modulation", 64.5f }, { "lowCut", 647.5f }, { "highCut", 813.0f } },
    };

    std::vector<Bytes> blocks;
    for (const auto& configuration : configurations)
    {
        P p;
        setValues (p, configuration);
        blocks.push_back (save (p));
    }
    blocks.push_back (StateMutations::blockFromText (
        "<Foreign version=\"2\"><PARAM id=\"mode\" value=\"1\"/><Other id=\"bake\" value=\"3.5\"/>"
        "<note text=\"&lt;kept&gt;\"/></Foreign>"));
    return blocks;
}
} // namespace

TEST (SavedStateXml, AcceptsWellFormedTextsAndRefusesTheRest)
{
    struct Case { Bytes text; bool wellFormed; };
    const Case cases[] = {
        { "<P/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Parameters><PARAM id=\"bake\" value=\"1.0\"/></Parameters>", true },
        { "\n <!-- a comment --> <P a='1' b = \"&lt;&amp;&gt;&quot;&apos;&#65;&#x1F600;\">text <![CDATA[<&]]> \xc3\xa9</P> <!----> ", true },
        { StateMutations::deeplyNestedText (SavedStateXml::maximumDepth), true },
        { StateMutations::deeplyNestedText (SavedStateXml::maximumDepth + 1), false },
        { "<P><a/<?x?>></P>", false },               // made XmlDocument loop for ever
        { "<P>\xe2", false },                         // ends in a lead byte: XmlDocument read past the text
        { "<P a=\"\xf0\x9f\x98\"/>", false },         // a cut four-byte sequence
        { "<P>\xc0\xaf</P>", false },                 // overlong form
        { "<P>\xed\xa0\x80</P>", false },             // a surrogate
        { "<P>\xf4\x90\x80\x80</P>", false },         // above U+10FFFF
        { "<P>\x01</P>", false },                     // a control character
        { "<P></Q>", false },
        { "<P><Q></P></Q>", false },
        { "<P>", false },
        { "<P/><Q/>", false },
        { "text<P/>", false },
        { "<P/>text", false },
        { "<P><?pi?></P>", false },
        { "<!DOCTYPE P [<!ENTITY e \"<b/>\">]><P>&e;</P>", false },
        { "<P>&unknown;</P>", false },
        { "<P>&#x</P>", false },
        { "<P>&#x110000;</P>", false },
        { "<P>&#0;</P>", false },
        { "<P>&#1234567890123;</P>", false },
        { "<P a=\"1\"b=\"2\"/>", false },
        { "<P a=\"1\" a=\"2\"/>", false },        // the value tree used the first and saved the last
        { "<P a=\"1\" base64:a=\"Mg==\"/>", false },
        { "<P base64:=\"\"/>", false },
        { "<P a=\"<\"/>", false },
        { "<P a=\"1/>", false },
        { "< P/>", false },
        { "<P>x<!-- unterminated</P>", false },
        { "<P><![CDATA[ unterminated</P>", false },
        { "<?xml version=\"1.0\"", false },
        { "", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (SavedStateXml::isWellFormed (c.text.data(), c.text.size()), c.wellFormed) << c.text;
}

// Each row is a fault found in the framework's readers or ours, or a state
// that must still load. "Unchanged" rows leave every parameter as it was.
TEST (StateDamage, CraftedStatesLoadAsStatesOrAsNothing)
{
    using StateMutations::blockFromText;
    struct Case { const char* name; Bytes block; Values expected; };

    const Bytes six = "<Parameters><PARAM id=\"bake\" value=\"6\"/></Parameters>";
    const auto deep = [] (int levels) { return blockFromText (StateMutations::deeplyNestedText (levels)); };
    Bytes longComment = "<Parameters><PARAM id=\"bake\" value=\"5\"/><!--";
    longComment += Bytes (SavedStateXml::maximumTextBytes, 'x') + "--></Parameters>";

    const Case cases[] = {
        { "loops in XmlDocument", blockFromText ("<P><a/<?x?>></P>"), {} },
        { "ends in a lead byte", blockFromText ("<Parameters><PARAM id=\"bake\" value=\"5\"/>\xe2"), {} },
        { "lead byte at the very end of the block",
          Bytes ("VC2!\x08\0\0\0", 8) + "<P a=''\xc3", {} },
        { "nested 30 000 deep", deep (30000), {} },
        { "nested 10 000 deep", deep (10000), {} },
        { "nested one level too deep", deep (SavedStateXml::maximumDepth + 1), {} },
        { "nested as deep as allowed", deep (SavedStateXml::maximumDepth), { { "bake", 5.0f } } },
        { "an entity from a document type",
          blockFromText ("<!DOCTYPE P [<!ENTITY e \"<PARAM id='bake' value='9'/>\">]><Parameters>&e;</Parameters>"), {} },
        { "a character reference past the text", blockFromText ("<Parameters><PARAM id=\"bake\" value=\"&#x"), {} },
        { "a value named twice (saved back as the other one)",
          blockFromText ("<Parameters><PARAM id=\"modulation\" value=\"33.0ise\" value=\"71.25\"/></Parameters>"), {} },
        { "close tag of another element", blockFromText ("<Parameters><PARAM id=\"bake\" value=\"5\"/></Other>"), {} },
        { "text longer than any state", blockFromText (longComment), {} },
        { "declaration, comments, references",
          blockFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->\n<Parameters>\n"
                         "  <PARAM id='bake' value=\"4&#50;.5\"/>\n  <PARAM id=\"noise\" value=\"&#x33;\"></PARAM>\n"
                         "</Parameters>\n"),
          { { "bake", 42.5f }, { "noise", 3.0f } } },
        { "length field covers the zero byte (the text ends there)",
          blockFromText (six, (int64_t) six.size() + 1), { { "bake", 6.0f } } },
    };

    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        setValues (*p, otherValues);
        auto expected = otherValues;
        for (const auto& [id, value] : c.expected)
            expected[id] = value;

        EXPECT_LT (load (*p, c.block), 1.0) << c.name;
        EXPECT_EQ (valuesOf (*p), expected) << c.name;
    }
}

// A value that was clamped, ignored or unreadable is saved as the value in
// force, whatever the parameter held before (the tree used to keep the text
// it was given whenever the value in force did not change).
TEST (StateDamage, SavedStateHoldsTheValuesInForce)
{
    struct Case { const char* id; const char* text; float inForce; }; // inForce < 0: the value before
    const Case cases[] = {
        { "lowCut", "99999999999999999999999999", 2500.0f },
        { "noiseMode", "2500.0001", 1.0f },
        { "noise", "-1e309", 0.0f },
        { "mode", "30.0", 4.0f },
        { "lowCut", "25}(5`00.0", 30.0f },
        { "bake", "nan", -1.0f },
        { "highCut", "inf", 20000.0f },
        { "modulation", "abc", 0.0f },
    };

    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        // Starting away from the result and at it.
        for (bool startAtResult : { false, true })
        {
            setValues (*p, otherValues);
            if (startAtResult && c.inForce >= 0.0f)
                setParameter (*p, c.id, c.inForce);
            const auto before = valuesOf (*p);

            // The parameter is named twice, by a PARAM and by another element:
            // the tree reads both.
            load (*p, StateMutations::blockFromText (Bytes ("<Parameters><PARAM id=\"") + c.id + "\" value=\"" + c.text
                                                     + "\"/><Other id=\"" + c.id + "\" value=\"" + c.text + "\"/></Parameters>"));
            const auto expected = c.inForce >= 0.0f ? c.inForce : before.at (c.id);
            EXPECT_EQ (rawValue (*p, c.id), expected) << c.id << "=" << c.text;

            const auto saved = save (*p);
            EXPECT_EQ (storedValueFault (*p, saved), "") << c.id << "=" << c.text;

            auto fresh = makeProcessor();
            load (*fresh, saved);
            EXPECT_EQ (valuesOf (*fresh), valuesOf (*p)) << c.id << "=" << c.text;
        }
    }
}

// Fifty thousand damaged copies of valid states, each loaded and followed by
// two processed blocks, then saved and loaded into a second instance.
TEST (StateDamage, MutatedStatesLoadInBoundedTimeAndSaveWhatIsInForce)
{
    const auto blocks = validBlocks();
    StateMutations::Mutator mutator (blocks, 20261215);

    auto p = makeProcessor();
    p->prepareToPlay (44100.0, 64);
    auto second = makeProcessor();
    const auto reset = save (*second);
    int64_t position = 0;
    int loaded = 0;

    constexpr int numStates = 50000;
    for (int n = 0; n < numStates; ++n)
    {
        const auto block = mutator.nextBlock();
        const auto seconds = load (*p, block);
        ASSERT_LT (seconds, 1.0) << "state " << n << " took " << seconds << " s";
        ASSERT_EQ (parameterFault (*p), "") << "state " << n;
        ASSERT_TRUE (StateLoadTest::processTwoBlocks (*p, position)) << "state " << n;
        loaded += SavedStateXml::parseBlock (block.data(), (int) block.size()) != nullptr ? 1 : 0;

        const auto saved = save (*p);
        ASSERT_EQ (storedValueFault (*p, saved), "") << "state " << n;
        load (*second, reset);
        load (*second, saved);
        ASSERT_EQ (valuesOf (*second), valuesOf (*p)) << "state " << n;
    }

    // The damage is not all fatal: many states still load.
    EXPECT_GT (loaded, numStates / 10) << loaded;
}
