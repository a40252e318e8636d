// Expected<T, E>: a value or an error, returned by the platform, channel, broker and time layers.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvek {

/// Wraps an error value so that Expected can be built from it unambiguously.
template <typename E>
struct Unexpected {
    E error;
};

template <typename E>
[[nodiscard]] constexpr Unexpected<std::decay_t<E>> unexpected(E&& e) {
    return Unexpected<std::decay_t<E>>{std::forward<E>(e)};
}

/// Holds either a T or an E. Accessing the wrong side is a programming error
/// (asserted in debug builds). C++20 has no std::expected; this is the part of
/// it that the suite uses.
template <typename T, typename E>
class [[nodiscard]] Expected {
public:
    using value_type = T;
    using error_type = E;

    template <typename U = T, typename = std::enable_if_t<std::is_constructible_v<T, U&&>>>
    constexpr Expected(U&& v) : m_v(std::in_place_index<0>, std::forward<U>(v)) {}
    template <typename G>
    constexpr Expected(Unexpected<G> u) : m_v(std::in_place_index<1>, std::move(u.error)) {}

    [[nodiscard]] constexpr bool has_value() const noexcept { return m_v.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & {
        assert(has_value());
        return std::get<0>(m_v);
    }
    constexpr const T& value() const& {
        assert(has_value());
        return std::get<0>(m_v);
    }
    constexpr T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(m_v));
    }
    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    constexpr const E& error() const {
        assert(!has_value());
        return std::get<1>(m_v);
    }

    template <typename U>
    constexpr T value_or(U&& alt) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(alt));
    }

private:
    std::variant<T, E> m_v;
};

/// Expected<void, E>: success or an error.
template <typename E>
class [[nodiscard]] Expected<void, E> {
public:
    constexpr Expected() noexcept = default;
    template <typename G>
    constexpr Expected(Unexpected<G> u) : m_err(std::move(u.error)), m_ok(false) {}

    [[nodiscard]] constexpr bool has_value() const noexcept { return m_ok; }
    constexpr explicit operator bool() const noexcept { return m_ok; }
    constexpr const E& error() const {
        assert(!m_ok);
        return m_err;
    }

private:
    E m_err{};
    bool m_ok = true;
};

}  // namespace orvek
