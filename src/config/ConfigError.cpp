/*
 * Composes a configuration error's one-line text and keeps the file, item and key as separate
 * members.
 */
#include "tiltor/config/ConfigError.h"

namespace tiltor_driver::config {
namespace {

std::string line(const std::string& file, const std::string& item, const std::string& key,
                 const std::string& message) {
    std::string text = file;
    // An empty item leaves out its separator too: "a.json", "", "x", "is missing" gives "a.json: x
    // is missing".
    if (!item.empty()) text += ": " + item;
    text += ": ";
    if (!key.empty()) text += key + (message.empty() ? "" : " ");
    return text + message;
}

}  // namespace

ConfigError::ConfigError(std::string file, std::string item, std::string key,
                         const std::string& message)
    : std::runtime_error(line(file, item, key, message)),
      file_name(std::move(file)),
      item_name(std::move(item)),
      key_name(std::move(key)) {}

}  // namespace tiltor_driver::config
