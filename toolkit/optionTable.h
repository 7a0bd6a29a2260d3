#pragma once
// A program's command-line options as one table that both parses the
// arguments and prints the option list of --help, so the two cannot drift
// apart. Accepts "--name value", "--name=value" and each row's aliases; the
// program words its own error texts from the parse error's kind.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct commandOption {
    std::vector<std::string> names; // the first is the one shown; the others are accepted aliases
    std::string valueName;          // shown after the name ("--frames N"); empty: a switch without value
    std::string help;               // '\n' between lines; empty: accepted but not listed
    // Takes the value ("" for a switch); returns "" when it is fine, else the reason.
    std::function<std::string(const std::string& value)> apply;
    std::string label;              // the left column when it is not "name valueName"
    bool wideLabel = false;         // the help starts at the list's second column
};

struct optionParseError {
    enum class kind {
        unknownOption,      // `name`: an argument starting with '-' that no row knows
        unexpectedArgument, // `name`: an argument that is not an option
        missingValue,       // `name`: the last argument wanted a value
        valueNotTaken,      // `name`: "--switch=value"
        badValue            // `reason`: what the row's apply() said
    };
    kind what;
    std::string name;
    std::string reason;
};

// Applies the arguments in order, so the last of two opposite switches wins.
// Stops at the first error.
std::optional<optionParseError> parseOptions(const std::vector<commandOption>& table,
                                             const std::vector<std::string>& arguments);

// One entry per listed row: two blanks, the label, the help's first line at
// `column` (`wideColumn` for a wide label), and every further line at `column`.
std::string formatOptionList(const std::vector<commandOption>& table, std::size_t column,
                             std::size_t wideColumn = 0);
