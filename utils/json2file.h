#pragma once
#include <QString>
#include <nlohmann/json.hpp>

using ordered_json = nlohmann::ordered_json;

// Writes data in the configuration's written form (four-space indent, ASCII
// only, platform line ends, no line end after the closing brace). The file is
// replaced atomically. Throws std::runtime_error on failure.
void json2file(const QString &filename, const ordered_json &data);
// Reads and parses a UTF-8 JSON file. Throws std::runtime_error on failure.
ordered_json file2json(const QString &filename);
