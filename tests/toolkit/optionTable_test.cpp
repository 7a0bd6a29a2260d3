/*
 * Tests parseOptions and formatOptionList against a table of three commandOption rows whose apply
 * callbacks record each call in parsed::order. A row holds its spellings, a value label (empty for
 * a switch), help text, an apply callback that returns an empty string on success or a reason to
 * reject the value, and a label for the option list. parseOptions returns no error when every
 * argument is accepted, and otherwise an optionParseError giving the kind, the option's name and
 * any reason.
 */
#include "toolkit/optionTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct parsed {
    std::string name;
    bool quiet = false;
    std::vector<std::string> order; // every apply() in the order it ran
};

// The callbacks capture p by reference, so the table must not outlive the parsed it fills.
std::vector<commandOption> table(parsed& p) {
    return {
        {{"--name", "--alias"}, "TEXT", "a name\nover two lines",
         [&p](const std::string& v) {
             // The value is recorded before it is checked, so a rejected "bad" still shows up in
             // order.
             p.order.push_back("name=" + v);
             if (v == "bad")
                 return std::string("--name cannot be bad");
             p.name = v;
             return std::string();
         }, {}},
        {{"--quiet", "-q"}, "", "no output",
         [&p](const std::string&) { p.order.push_back("quiet"); p.quiet = true; return std::string(); },
         "-q, --quiet"},
        {{"--loud"}, "", "",
         [&p](const std::string&) { p.order.push_back("loud"); p.quiet = false; return std::string(); }, {}},
    };
}

TEST(OptionTable, SpellingsAliasesAndOrder) {
    parsed p;
    const auto error =
        parseOptions(table(p), {"--name", "a b", "--alias=c=d", "-q", "--loud", "--quiet"});
    ASSERT_FALSE(error);
    EXPECT_EQ(p.name, "c=d");
    EXPECT_TRUE(p.quiet) << "the last switch wins";
    EXPECT_EQ(p.order, (std::vector<std::string>{"name=a b", "name=c=d", "quiet", "loud", "quiet"}));
}

TEST(OptionTable, EachKindOfErrorNamesTheArgument) {
    using kind = optionParseError::kind;
    struct {
        std::vector<std::string> arguments;
        kind what;
        std::string name;
        std::string reason;
    } cases[] = {
        {{"--nope"}, kind::unknownOption, "--nope", ""},
        {{"--nope=1"}, kind::unknownOption, "--nope", ""},
        {{"-x"}, kind::unknownOption, "-x", ""},
        {{"file.txt"}, kind::unexpectedArgument, "file.txt", ""},
        {{"--name"}, kind::missingValue, "--name", ""},
        {{"--quiet=yes"}, kind::valueNotTaken, "--quiet", ""},
        {{"--name", "bad"}, kind::badValue, "--name", "--name cannot be bad"},
        {{"-q=1"}, kind::unknownOption, "-q=1", ""}, // only long options take "=value"
    };
    // Each case parses into a fresh parsed. The error names the option without its "=value",
    // except "-q=1", which is not recognised as a short spelling and is reported whole.
    for (const auto& c : cases) {
        parsed p;
        const auto error = parseOptions(table(p), c.arguments);
        ASSERT_TRUE(error) << c.arguments.front();
        EXPECT_EQ(error->what, c.what) << c.arguments.front();
        EXPECT_EQ(error->name, c.name);
        EXPECT_EQ(error->reason, c.reason);
    }
}

TEST(OptionTable, ListShowsListedRowsWithTheirLabels) {
    parsed p;
    // At width 16 the help starts in column 16 and its second line is indented to match; the
    // --name row, which has no label of its own, shows its first spelling and value label, and the
    // --loud row does not appear.
    EXPECT_EQ(formatOptionList(table(p), 16),
              "  --name TEXT   a name\n"
              "                over two lines\n"
              "  -q, --quiet   no output\n");
    std::vector<commandOption> wide = table(p);
    // With wideLabel set, the quiet row's help moves to column 20, the third argument, while the
    // --name row stays at column 16.
    wide[1].wideLabel = true;
    EXPECT_EQ(formatOptionList(wide, 16, 20),
              "  --name TEXT   a name\n"
              "                over two lines\n"
              "  -q, --quiet       no output\n");
}

} // namespace
