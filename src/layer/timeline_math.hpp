#pragma once
// Arithmetic of positions that repeat: loops and ping-pong runs over a layer's entries.

// The remainder of a / k made non-negative, so that a loop of k entries continues
// before its first one; k > 0, and a % k + k must fit in T.
template <typename T>
constexpr T floor_mod(T a, T k) noexcept {
    return ((a % k) + k) % k;
}

// Step a of a ping-pong run over n >= 2 entries, 0, 1, ..., n-1, n-2, ..., 1 and
// again: the entry it shows, counted from the run's first.
template <typename T>
constexpr T pingpong_step(T a, T n) noexcept {
    const T m = 2 * n - 2;
    const T t = floor_mod(a, m);
    return t < n ? t : m - t;
}
