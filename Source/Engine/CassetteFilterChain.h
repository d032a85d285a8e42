#pragma once

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

#include "BiquadFilter.h"

// The filter set of a Cassette stage, listed once: the nine filters in the
// order the signal passes them (a high-pass that rises with bake, three
// low-passes that fall with it, a low-shelf cut and four peaks). What holds,
// designs, captures or runs them is derived from this list by walking it,
// except the Cassette stage's full steps, which group the filters by hand to
// keep them in registers: their groups are checked against this list when
// they compile.
namespace CassetteFilterChain
{
using Filters = std::tuple<Harmolant::TwoPoleHighPassFilter<double>,
                           Harmolant::TwoPoleLowPassFilter<float>,
                           Harmolant::TwoPoleLowPassFilter<float>,
                           Harmolant::TwoPoleLowPassFilter<float>,
                           Harmolant::LowShelfFilter<double>,
                           Harmolant::PeakFilter<float>,
                           Harmolant::PeakFilter<float>,
                           Harmolant::PeakFilter<float>,
                           Harmolant::PeakFilter<float>>;

// The places of the filters in the chain, first to last.
enum Place : size_t
{
    highPass, lowPass1, lowPass2, lowPass3, lowShelf, peak1, peak2, peak3, peak4,
    numFilters
};

static_assert (numFilters == std::tuple_size_v<Filters>, "a place for every filter of the chain");

// The three low-passes and the four peaks, each at consecutive places.
constexpr bool isLowPass (size_t place) noexcept { return place >= lowPass1 && place <= lowPass3; }
constexpr bool isPeak (size_t place) noexcept { return place >= peak1 && place <= peak4; }
constexpr size_t numLowPasses = lowPass3 - lowPass1 + 1, numPeaks = peak4 - peak1 + 1;

template <size_t place>
using FilterAt = std::tuple_element_t<place, Filters>;

// The number type a filter at a place works in (double or float).
template <size_t place>
using SampleAt = typename FilterAt<place>::SampleType;

namespace Detail
{
    template <typename Chain>
    struct FormsOf;

    template <typename... Filter>
    struct FormsOf<std::tuple<Filter...>>
    {
        using Designs = std::tuple<typename Filter::Design...>;
        using Pairs = std::tuple<typename Filter::PairCoefficients...>;
    };
} // namespace Detail

// Each filter's design, and its coefficients in the pair form its
// processing reads, place by place.
using Designs = Detail::FormsOf<Filters>::Designs;
using PairCoefficients = Detail::FormsOf<Filters>::Pairs;

namespace Detail
{
    template <typename Visit, size_t... place>
    inline void visitPlaces (Visit& visit, std::index_sequence<place...>)
    {
        (visit (std::integral_constant<size_t, place>()), ...);
    }
} // namespace Detail

// Calls visit (place) for every place, first to last, the place as a
// std::integral_constant so that std::get takes it.
template <typename Visit>
inline void forEachPlace (Visit&& visit)
{
    Detail::visitPlaces (visit, std::make_index_sequence<numFilters>());
}

// The designs of every filter of a chain and their pair form.
struct Set
{
    Designs designs;
    PairCoefficients pairs;
};

// Sets every filter's sample rate (in its own number type) and clears its state.
inline void prepare (Filters& filters, int sampleRate)
{
    forEachPlace ([&] (auto place) { std::get<place> (filters).prepare (static_cast<SampleAt<place>> (sampleRate)); });
}

// Clears every filter's state.
inline void reset (Filters& filters) noexcept
{
    forEachPlace ([&] (auto place) { std::get<place> (filters).reset(); });
}

// The filters' present designs and their pair form.
inline void capture (const Filters& filters, Set& set) noexcept
{
    forEachPlace (
        [&] (auto place)
        {
            std::get<place> (set.designs) = std::get<place> (filters).getDesign();
            std::get<place> (set.pairs) = std::get<place> (filters).getPairCoefficients();
        });
}

// Takes over the designs of a set, keeping the states.
inline void take (Filters& filters, const Set& set) noexcept
{
    forEachPlace ([&] (auto place) { std::get<place> (filters).setDesign (std::get<place> (set.designs)); });
}
} // namespace CassetteFilterChain
