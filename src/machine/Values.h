#pragma once
// What a command's item and value are read as, and the three ways a command is not carried out.

#include <chrono>
#include <stdexcept>
#include <string>

namespace tiltor_driver::machine {

/// No such item, action or control: the command names nothing.
struct NotFound : std::runtime_error {
    using std::runtime_error::runtime_error;
};
/// A value that cannot be read.
struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};
/// An output that cannot be driven: its bus was switched off for a fault.
struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Base-10, leading blanks and a sign accepted, stopping at the first non-digit; -1 when the
/// text starts with no number at all.
long long leading_integer(const std::string& text);
/// A score is written exactly or not at all: no sign, fraction, wrap or truncation. Throws
/// BadRequest.
unsigned int score(const std::string& text);
/// A whole number of milliseconds, 0 to a minute. Throws BadRequest.
std::chrono::milliseconds milliseconds(const std::string& text);
/// Only plain decimal 0..`most` of at most `length` digits; anything else is
/// NotFound("No <what> \"<text>\"!").
int plain_number(const std::string& text, int most, size_t length, const std::string& what);

}  // namespace tiltor_driver::machine
