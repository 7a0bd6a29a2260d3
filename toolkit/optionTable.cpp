/*
 * Parses command-line arguments against a table of option rows and renders the same table as a
 * help listing. parseOptions walks the arguments left to right. For each one it finds the row with
 * findOption, takes a value inline, from the next argument or not at all, and passes it to the
 * row's apply, stopping at the first failure. formatOptionList prints each row with help text as
 * an aligned entry.
 */
#include "toolkit/optionTable.h"

#include <algorithm>
#include <sstream>

namespace {

// Linear search through every row's aliases; if a name appears in two rows, the earlier row always
// wins.
const commandOption* findOption(const std::vector<commandOption>& table, const std::string& name) {
    for (const commandOption& option : table)
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end())
            return &option;
    return nullptr;
}

} // namespace

std::optional<optionParseError> parseOptions(const std::vector<commandOption>& table,
                                             const std::vector<std::string>& arguments) {
    using kind = optionParseError::kind;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string name = argument;
        std::optional<std::string> inlineValue;
        // Only "--" arguments split at '=': "--frames=5" looks up "--frames" with inline value
        // "5", while "-f=5" is looked up whole.
        if (argument.starts_with("--")) {
            if (const auto equals = argument.find('='); equals != std::string::npos) {
                name = argument.substr(0, equals);
                inlineValue = argument.substr(equals + 1);
            }
        }
        const commandOption* option = findOption(table, name);
        if (!option) {
            if (argument.empty() || argument[0] != '-')
                return optionParseError{kind::unexpectedArgument, argument, {}};
            return optionParseError{kind::unknownOption, name, {}};
        }
        std::string value;
        if (option->valueName.empty()) {
            if (inlineValue)
                return optionParseError{kind::valueNotTaken, name, {}};
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument becomes the value even if it starts with '-', and ++i keeps the
            // loop from reading it again.
            value = arguments[++i];
        } else {
            return optionParseError{kind::missingValue, name, {}};
        }
        // A switch's apply receives an empty string.
        if (std::string why = option->apply(value); !why.empty())
            return optionParseError{kind::badValue, name, std::move(why)};
    }
    return std::nullopt;
}

std::string formatOptionList(const std::vector<commandOption>& table, std::size_t column,
                             std::size_t wideColumn) {
    std::ostringstream out;
    for (const commandOption& option : table) {
        if (option.help.empty())
            continue;
        std::string label = option.label;
        if (label.empty())
            label = option.names.front() + (option.valueName.empty() ? "" : " " + option.valueName);
        // Help starts at the chosen column, or two blanks after a longer label. With column 16 and
        // a 20-character label, start is 24, so the padding is 24 - 2 - 20 = 2 spaces.
        const std::size_t start = std::max(option.wideLabel ? wideColumn : column, label.size() + 4);
        out << "  " << label << std::string(start - 2 - label.size(), ' ');
        std::istringstream lines(option.help);
        std::string line;
        bool first = true;
        while (std::getline(lines, line)) {
            if (!first)
                out << std::string(column, ' ');
            out << line << '\n';
            first = false;
        }
    }
    return out.str();
}
