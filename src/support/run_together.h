// Windows reads \" as a quote inside a quoted argument, so a quoted folder that
// ends in a backslash ("D:\My Game\") runs on into the arguments after it,
// which then arrive glued onto it as one. Wherever such an argument can land,
// the programs say so.
#pragma once

#include <string>
#include <vector>

namespace cdrm {

/// True when `argument` ends in a quote or holds a quote and a blank.
bool looks_run_together(const std::string& argument);

/// For the first of `arguments` that looks run together, the lines that say
/// so and how to write it ("\nArgument N arrived as: ..."), N counted from
/// `first_number`; empty when none does.
std::string run_together_hint(const std::vector<std::string>& arguments, int first_number = 1);

} // namespace cdrm
