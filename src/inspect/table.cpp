/*
 * Lays out a whole table in memory, measuring every row before the first line is built because the
 * title line already needs the final widths.
 */
#include "inspect/table.h"

#include <algorithm>

namespace cdrm::inspect {

std::string Table::text() const {
    std::vector<std::size_t> widths;
    for (const Column& column : columns_) {
        widths.push_back(column.title.size());
    }
    for (const std::vector<std::string>& row : rows_) {
        // Cells beyond the last column are neither measured nor printed.
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    auto line_of = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            const std::string cell = c < cells.size() ? cells[c] : std::string();
            // The subtraction cannot wrap: a cell that is present was measured above, and a
            // missing one is empty.
            const std::string pad(widths[c] - cell.size(), ' ');
            if (c > 0) {
                line += "  ";
            }
            line += columns_[c].align == Align::right ? pad + cell : cell + pad;
        }
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        return line + "\n";
    };
    std::vector<std::string> titles;
    for (const Column& column : columns_) {
        titles.push_back(column.title);
    }
    std::string text = line_of(titles);
    for (const std::vector<std::string>& row : rows_) {
        text += line_of(row);
    }
    return text;
}

} // namespace cdrm::inspect
