#pragma once

#include "FourLanes.h"
#include "StereoPair.h"

namespace Harmolant
{

/** The scalar type of a number type (float, double, StereoPair, FourLanes)
    and a value of it in every lane, so that one formula serves them all. */
template <typename T>
struct Lanes
{
    using Scalar = T;
    static T all (T x) noexcept { return x; }
};

template <typename S>
struct Lanes<StereoPair<S>>
{
    using Scalar = S;
    static StereoPair<S> all (S x) noexcept { return StereoPair<S>::both (x); }
};

template <>
struct Lanes<FourLanes>
{
    using Scalar = float;
    static FourLanes all (float x) noexcept { return FourLanes (x); }
};

/** x in every lane of T. */
template <typename T>
inline T all (typename Lanes<T>::Scalar x) noexcept
{
    return Lanes<T>::all (x);
}

} // namespace Harmolant
