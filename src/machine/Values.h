#pragma once
// What a command's item and value are read as, and how a command is not carried out.

#include <chrono>
#include <stdexcept>
#include <string>

#include "tiltor/machine/Command.h"

namespace tiltor_driver::machine {

/// A command not carried out: why, and the code a client reads it by.
struct NotDone : std::runtime_error {
    NotDone(Reply::Code code, const std::string& why) : std::runtime_error(why), code(code) {}
    const Reply::Code code;
};

/// Base-10, leading blanks and a sign accepted, stopping at the first non-digit; -1 when the
/// text starts with no number at all.
long long leading_integer(const std::string& text);
/// A score is written exactly or not at all: no sign, fraction, wrap or truncation. Throws
/// NotDone (bad_value).
unsigned int score(const std::string& text);
/// A whole number of milliseconds, 0 to a minute. Throws NotDone (bad_value).
std::chrono::milliseconds milliseconds(const std::string& text);
/// Only plain decimal 0..`most` of at most `length` digits; anything else is
/// NotDone(`code`, "No <what> \"<text>\"!").
int plain_number(const std::string& text, int most, size_t length, const std::string& what,
                 Reply::Code code = Reply::Code::no_such_item);

}  // namespace tiltor_driver::machine
