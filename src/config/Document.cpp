/*
 * Reads a configuration document and checks it in two separate ways. The typed readers all go
 * through member(), add their own type or range check, and throw by way of Place::fail at the
 * first fault. The search for unknown keys walks the whole document against a Shape instead, and
 * collects lines without throwing, so a misspelt key does not stop a start by itself.
 */
#include "config/Document.h"

#include <algorithm>
#include <sstream>

namespace tiltor_driver::config {

using nlohmann::json;

void Place::fail(const std::string& key, const std::string& message) const {
    throw ConfigError(file, item, key, message);
}

std::string describe_item(const std::string& kind, const json& entry, size_t index) {
    if (entry.is_object() && entry.contains("name") && entry.at("name").is_string()) {
        return kind + " \"" + entry.at("name").get<std::string>() + "\"";
    }
    return kind + " at index " + std::to_string(index);
}

json read_document(std::istream& stream, const std::string& file) {
    // A machine's documents are a few kilobytes: a huge one is refused before it is parsed,
    // which would take seconds and gigabytes.
    std::string text(MOST_DOCUMENT_BYTES + 1, '\0');
    // The buffer is one byte larger than the limit, so filling it proves the document too large
    // without reading the rest. A shorter document ends the read early, and gcount() tells how
    // much arrived.
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(stream.gcount()));
    if (text.size() > MOST_DOCUMENT_BYTES) {
        Place{file, ""}.fail("", "is larger than " + std::to_string(MOST_DOCUMENT_BYTES >> 20) +
                                     " MiB, the most a document may have");
    }
    // Parsing works on the copy, because the caller's stream has already been consumed.
    std::istringstream bounded(text);
    json document;
    bounded >> document;  // one value; whatever follows it is not read
    if (!document.is_object()) Place{file, ""}.fail("", "the document is not a JSON object");
    return document;
}

// The reference points into the given object, so that object must outlive it.
const json& member(const json& object, const std::string& key, const Place& place) {
    if (!object.is_object()) place.fail("", "is not a JSON object");
    const auto found = object.find(key);
    if (found == object.end()) place.fail(key, "is missing");
    return *found;
}

const json& array(const json& object, const std::string& key, const Place& place) {
    const json& value = member(object, key, place);
    if (!value.is_array()) place.fail(key, value.dump() + " is not an array");
    return value;
}

const json& object(const json& object, const std::string& key, const Place& place) {
    const json& value = member(object, key, place);
    if (!value.is_object()) place.fail(key, value.dump() + " is not an object");
    return value;
}

int64_t integer(const json& object, const std::string& key, const Place& place, int64_t min,
                int64_t max) {
    const json& value = member(object, key, place);
    if (!value.is_number_integer()) place.fail(key, value.dump() + " is not a whole number");
    // A number above the signed range is unsigned in the JSON library and outside every field.
    const bool too_large =
        value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(max);
    // too_large is tested first because converting a huge unsigned value to int64_t would wrap:
    // 18446744073709551615 would become -1 and could pass a range that allows -1. The comparison
    // relies on max not being negative.
    if (too_large || value.get<int64_t>() < min || value.get<int64_t>() > max) {
        place.fail(key,
                   value.dump() + " is outside " + std::to_string(min) + "-" + std::to_string(max));
    }
    return value.get<int64_t>();
}

uint8_t byte(const json& object, const std::string& key, const Place& place) {
    // The cast loses nothing, since integer() has already refused anything outside 0 to 255.
    return static_cast<uint8_t>(integer(object, key, place, 0, 255));
}

std::string text(const json& object, const std::string& key, const Place& place) {
    const json& value = member(object, key, place);
    if (!value.is_string()) place.fail(key, value.dump() + " is not a string");
    return value.get<std::string>();
}

namespace {

void find_unknown_keys(const json& object, const Shape& shape, const Place& place,
                       std::vector<std::string>& lines) {
    if (!object.is_object()) return;
    for (const auto& item : object.items()) {
        const std::string& key = item.key();
        const json& value = item.value();
        const auto known = std::find(shape.keys.begin(), shape.keys.end(), key);
        const auto nested = std::find_if(shape.nested.begin(), shape.nested.end(),
                                         [&](const Shape::Nested& n) { return n.key == key; });
        // Nested members are looked at first, so a key listed only in `nested` still counts as
        // known.
        if (nested != shape.nested.end()) {
            if (nested->kind.empty()) {
                // The path grows with depth: object "a" at the top level is item "a", and object
                // "b" inside it is "a.b".
                const std::string item = place.item.empty() ? key : place.item + "." + key;
                find_unknown_keys(value, nested->shape, {place.file, item}, lines);
            } else if (value.is_array()) {
                // An entry is named by its kind and its name or index alone; the path that led to
                // the array is dropped.
                for (size_t index = 0; index < value.size(); ++index) {
                    find_unknown_keys(
                        value[index], nested->shape,
                        {place.file, describe_item(nested->kind, value[index], index)}, lines);
                }
            }
        } else if (known == shape.keys.end()) {
            // The error is built only for its text and not thrown, so these lines read like the
            // fatal ones.
            lines.push_back(
                ConfigError(place.file, place.item, key, "is not a known key, ignored").what());
        }
    }
}

}  // namespace

std::vector<std::string> unknown_keys(const json& document, const Shape& shape,
                                      const std::string& file) {
    std::vector<std::string> lines;
    find_unknown_keys(document, shape, {file, ""}, lines);
    return lines;
}

}  // namespace tiltor_driver::config
