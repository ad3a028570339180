// SPDX-FileCopyrightText: 2026 The proc_tree authors
// SPDX-License-Identifier: MIT

// The checker's report files as functions, on made-up results: what a
// program that could not be checked gives in the JUnit file and the page,
// and how any bytes are made valid UTF-8 text.  The real binary's files
// are report_test.py's, in a browser and against a schema.
#include "html.hpp"
#include "junit.hpp"
#include "markup.hpp"
#include "outcome.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What a writer writes of the programs, as a string.
std::string written(bool (*write)(std::FILE*, const std::vector<outcome::Program>&),
                    const std::vector<outcome::Program>& programs)
{
    char* text = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&text, &size);
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(write(f, programs));
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

std::vector<outcome::Program> a_class()
{
    outcome::Program unchecked{
        "shut_out.c", false, "not tried: runs cannot be shut in here (no <userns>)", {}, {}};
    outcome::Program failed{"failed.c", true, "", {}, {}};
    for (const char* name : {"texts", "timing"}) {
        unchecked.cases.push_back({name, name, false, unchecked.reason});
        failed.cases.push_back({name, name, name[1] == 'e', "line 8 came at 10.00 s\nlate"});
    }
    return {unchecked, failed};
}

TEST(Junit, SkipsWithTheReasonWhatCouldNotBeChecked)
{
    const std::string xml = written(&junit::write, a_class());
    EXPECT_NE(xml.find("<testsuites name=\"proc_tree_check\" tests=\"4\" failures=\"1\" "
                       "errors=\"0\" skipped=\"2\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testsuite name=\"shut_out.c\" tests=\"2\" failures=\"0\" errors=\"0\" "
                       "skipped=\"2\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<skipped message=\"not tried: runs cannot be shut in here (no "
                       "&lt;userns&gt;)\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<failure message=\"line 8 came at 10.00 s&#10;late\" type=\"timing\">line "
                       "8 came at 10.00 s\nlate</failure>"),
              std::string::npos)
        << xml;
}

TEST(Page, ShowsAsNotCheckedWhatCouldNotBeChecked)
{
    const std::string page = written(&html::write, a_class());
    EXPECT_NE(page.find("<td class=\"unchecked\"><a href=\"#p0-texts\">not checked</a></td>"),
              std::string::npos);
    EXPECT_EQ(page.find("<td class=\"failed\"><a href=\"#p0-"), std::string::npos);
    EXPECT_NE(page.find("shut_out.c: not checked: not tried: runs cannot be shut in here (no "
                        "&lt;userns&gt;)"),
              std::string::npos);
    EXPECT_NE(page.find("0 of 1 passed</td><td>the hardest"), std::string::npos) << "timing";
    EXPECT_NE(page.find("2 programs: 0 passed every case, 1 failed some, 1 could not be checked."),
              std::string::npos);
}

struct Bytes {
    const char* given;
    const char* shown;
};

TEST(Markup, KeepsUtf8AndQuotesEveryOtherByte)
{
    const Bytes table[] = {
        {"caff\xC3\xA8", "caff\xC3\xA8"},                // è in UTF-8
        {"caff\xE8", "caff\\xE8"},                       // è in Latin-1
        {"a\x01\x1B[31mb\x7F", "a\\x01\\x1B[31mb\\x7F"}, // control bytes, an escape sequence
        {"\xC2\x85", "\\xC2\\x85"},                      // a C1 control in UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},                      // an overlong /
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},             // a surrogate
        {"\xEF\xBF\xBE", "\\xEF\\xBF\\xBE"},             // U+FFFE, which XML refuses
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},        // beyond the BMP
        {"\xE2\x82", "\\xE2\\x82"},                      // cut short
        {"tab\tand\nline", "tab\tand\nline"},
    };
    for (const Bytes& b : table) {
        EXPECT_EQ(markup::readable(b.given), b.shown) << b.shown;
    }
    EXPECT_EQ(markup::escaped("<a href='x'>&\"\n", true),
              "&lt;a href=&#39;x&#39;&gt;&amp;&quot;&#10;");
}

} // namespace
