#pragma once

#include <QString>

#include <utility>
#include <variant>

namespace vantix {

// A failure with the text the user sees. `kind` only tells where it came from; views show
// `message` and nothing else.
struct Error
{
    enum class Kind { Service, Transport, Decoding, File, Install, Usage };
    Kind kind = Kind::Service;
    QString message;

    friend bool operator==(const Error &, const Error &) = default;
};

// Either a value or an Error; the small shape every fallible operation returns.
template <typename T>
class Result
{
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }
    const T &value() const & { return std::get<T>(m_state); }
    T &value() & { return std::get<T>(m_state); }
    T &&value() && { return std::get<T>(std::move(m_state)); }
    const Error &error() const { return std::get<Error>(m_state); }

private:
    std::variant<T, Error> m_state;
};

struct Done
{
    friend bool operator==(const Done &, const Done &) = default;
};
using Status = Result<Done>;

} // namespace vantix
