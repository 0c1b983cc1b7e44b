#pragma once
// Checked reading of a configuration document: every member is looked up and range-checked
// here, and every fault becomes a ConfigError naming the file, the item and the key. No value
// is ever wrapped or truncated into its field.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tiltor/config/ConfigError.h"

namespace tiltor_driver::config {

/// Where a value sits: the document's name in messages and the item being read (empty: the
/// document's top level).
struct Place {
    std::string file;
    std::string item;

    /// Throws ConfigError for `key` with `message`.
    [[noreturn]] void fail(const std::string& key, const std::string& message) const;
};

/// `<kind> "<name>"` when the entry has a string "name", else `<kind> at index <index>`.
std::string describe_item(const std::string& kind, const nlohmann::json& entry, size_t index);

/// The largest document read_document() takes.
constexpr size_t MOST_DOCUMENT_BYTES = size_t(1) << 20;

/// Reads one JSON value from the stream (whatever follows it is not used). A stream without
/// JSON throws the JSON library's parse error; a value that is not an object, or a stream of
/// more than MOST_DOCUMENT_BYTES, is a ConfigError.
nlohmann::json read_document(std::istream& stream, const std::string& file);

/// The member, which must be present.
const nlohmann::json& member(const nlohmann::json& object, const std::string& key,
                             const Place& place);
/// The member, which must be present and an array.
const nlohmann::json& array(const nlohmann::json& object, const std::string& key,
                            const Place& place);
/// The member, which must be present and an object.
const nlohmann::json& object(const nlohmann::json& object, const std::string& key,
                             const Place& place);
/// A whole number from `min` to `max`: fractions, booleans and other types are refused.
int64_t integer(const nlohmann::json& object, const std::string& key, const Place& place,
                int64_t min, int64_t max);
/// An 8-bit field: a whole number from 0 to 255.
uint8_t byte(const nlohmann::json& object, const std::string& key, const Place& place);
std::string text(const nlohmann::json& object, const std::string& key, const Place& place);

/// The members an object of a document may have. Members named in `nested` hold an object of
/// their own shape, or (with a `kind`) an array of such objects, each named `<kind> "<name>"`.
struct Shape {
    struct Nested;
    std::vector<std::string> keys;
    std::vector<Nested> nested;
};
struct Shape::Nested {
    std::string key;
    std::string kind;  // empty: an object, else an array of entries of this kind
    Shape shape;
};

/// One line per member of `document` that its shape does not know, in the form of a
/// ConfigError's line with "is not a known key, ignored": a typo such as "enable" for "enabled"
/// would otherwise pass unseen. Values of the wrong type are left to the readers.
std::vector<std::string> unknown_keys(const nlohmann::json& document, const Shape& shape,
                                      const std::string& file);

}  // namespace tiltor_driver::config
