// The bypassed signal's delay and the crossfade between it and the processed
// signal.
#include "Processor/BypassCrossfade.h"
#include "Processor/BypassDelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

TEST (BypassDelay, DelaysEveryRunOfBlocksExactly)
{
    // Blocks written (push) and delayed (process) in turn, of sizes below,
    // at and above the delay: every delayed sample is the sample `delay`
    // earlier in the stream of everything written, or 0 before it starts.
    for (int delay : { 0, 1, 7, 176 })
    {
        BypassDelay bypassDelay;
        bypassDelay.prepare (delay);
        std::vector<float> stream;
        int block = 0;

        for (int size : { 1, 5, 176, 177, 600, 3, 175, 0, 2, 400, 1, 1, 9 })
        {
            std::vector<float> left ((size_t) size), right ((size_t) size);
            for (int i = 0; i < size; ++i)
            {
                left[(size_t) i] = (float) (stream.size() + (size_t) i + 1);
                right[(size_t) i] = -left[(size_t) i];
            }
            const auto first = (int) stream.size();
            stream.insert (stream.end(), left.begin(), left.end());

            if (++block % 3 == 0)
            {
                bypassDelay.push (left.data(), right.data(), size);
                continue;
            }

            bypassDelay.process (left.data(), right.data(), size);
            for (int i = 0; i < size; ++i)
            {
                const int source = first + i - delay;
                const float expected = source < 0 ? 0.0f : stream[(size_t) source];
                ASSERT_EQ (left[(size_t) i], expected) << delay << " " << first + i;
                ASSERT_EQ (right[(size_t) i], -expected) << delay << " " << first + i;
            }
        }

        bypassDelay.reset();
        float left = 5.0f, right = 6.0f;
        bypassDelay.process (&left, &right, 1);
        EXPECT_EQ (left, delay == 0 ? 5.0f : 0.0f) << delay;
    }
}

TEST (BypassCrossfade, FadesLinearlyBothWaysAndWaitsOutTheWarmUp)
{
    constexpr int fade = 8, warmUp = 5;
    BypassCrossfade crossfade;
    crossfade.prepare (fade, warmUp);
    ASSERT_TRUE (crossfade.isProcessed());

    // Processed 1, dry 0: the mix is the processed signal's share.
    auto run = [&] (int samples, bool bypassed)
    {
        std::vector<float> processed ((size_t) samples, 1.0f), dry ((size_t) samples, 0.0f);
        float* p[1] = { processed.data() };
        const float* d[1] = { dry.data() };
        crossfade.process (p, d, 1, samples, bypassed);
        return processed;
    };

    // Into bypass: down by 1/8 a sample, then the dry signal alone.
    auto out = run (10, true);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ (out[(size_t) i], (float) std::max (fade - 1 - i, 0) / fade) << i;
    EXPECT_TRUE (crossfade.isBypassed());

    // Back before the processing restarted: straight up again.
    out = run (3, false);
    EXPECT_EQ (out, (std::vector<float> { 1.0f / fade, 2.0f / fade, 3.0f / fade }));

    // Reversed midway: down from where it stands.
    out = run (2, true);
    EXPECT_EQ (out, (std::vector<float> { 2.0f / fade, 1.0f / fade }));

    // Restarted processing: the dry signal alone through the warm-up, then
    // the fade in, then the processed signal exactly.
    crossfade.restartProcessedPath();
    out = run (warmUp + fade + 2, false);
    for (int i = 0; i < warmUp + fade + 2; ++i)
        EXPECT_EQ (out[(size_t) i], (float) std::clamp (i - warmUp + 1, 0, fade) / fade) << i;
    EXPECT_TRUE (crossfade.isProcessed());

    // Bypassed during the warm-up: the dry signal at once.
    crossfade.restartProcessedPath();
    run (2, false);
    EXPECT_TRUE (crossfade.isBypassed());
    EXPECT_EQ (run (1, true), std::vector<float> { 0.0f });
}
