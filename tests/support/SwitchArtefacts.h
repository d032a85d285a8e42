#pragma once

// Measures what switching a processor in and out of bypass leaves in its
// output while a tone plays: drop-outs (runs of near-silence) and clicks
// (sample-to-sample steps near a switch larger than the output's own steps
// elsewhere).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace SwitchArtefacts
{

struct Report
{
    int longestSilentRun = 0;     // samples in a row below the silence level
    int64_t longestSilentRunAt = -1;
    float largestStepNearSwitch = 0.0f;
    int64_t largestStepNearSwitchAt = -1;
    float largestStepElsewhere = 0.0f;
};

// Looks at output[from, end) of one channel. Steps count as near a switch
// within `window` samples from a switch on (switches are output sample
// indices where a bypass change took effect).
inline Report analyse (const std::vector<float>& output, int64_t from, const std::vector<int64_t>& switches,
                       int64_t window, float silenceLevel = 1.0e-6f)
{
    Report report;
    int run = 0;

    for (int64_t i = std::max<int64_t> (from, 1); i < (int64_t) output.size(); ++i)
    {
        const float sample = output[(size_t) i];
        run = std::abs (sample) < silenceLevel ? run + 1 : 0;
        if (run > report.longestSilentRun)
        {
            report.longestSilentRun = run;
            report.longestSilentRunAt = i - run + 1;
        }

        const float step = std::abs (sample - output[(size_t) i - 1]);
        const bool nearSwitch = std::any_of (switches.begin(), switches.end(),
                                             [&] (int64_t s) { return i >= s && i < s + window; });
        if (! nearSwitch)
        {
            report.largestStepElsewhere = std::max (report.largestStepElsewhere, step);
        }
        else if (step > report.largestStepNearSwitch)
        {
            report.largestStepNearSwitch = step;
            report.largestStepNearSwitchAt = i;
        }
    }

    return report;
}

} // namespace SwitchArtefacts
