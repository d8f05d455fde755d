/*
 * Splits a line in one pass with a single flag for quoting: "a,b",c gives the fields a,b and c.
 */
#include "provision/csv.hpp"

namespace fennox::provision {

std::vector<std::string> split_csv_line(std::string_view line) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            // The second quote of a pair is skipped, so "x""y" gives x"y; a quote never closed
            // keeps later commas in the field.
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                field.push_back('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (c == ',' && !quoted) {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field.push_back(c);
        }
    }
    fields.push_back(std::move(field));
    return fields;
}

}  // namespace fennox::provision
