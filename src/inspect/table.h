// Rows of cells in columns as wide as their widest cell, for the text reports.
#pragma once

#include <string>
#include <vector>

namespace cdrm::inspect {

class Table {
public:
    enum class Align { left, right };
    struct Column {
        std::string title;
        Align align = Align::left;
    };

    explicit Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

    /// One cell per column; missing cells are blank.
    void add_row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }

    /// The title line and every row, columns two spaces apart, each line ended
    /// by "\n" and without blanks at its end.
    std::string text() const;

private:
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace cdrm::inspect
