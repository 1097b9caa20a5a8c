/*
 * Raises errors through small helper functions and checks the text and nesting level that come
 * out. An error starts at level 0 with a source path, a signature and a details line; each context
 * site it passes adds a block of its own in front and raises the level by one. The helpers form a
 * chain, from the raising function through two context sites, so the expected text follows from
 * the order of the calls. The last test checks separately how the source path is shortened.
 */
#include "zv_core/exception_l.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Splits at line breaks and keeps what follows the last one, even if it is empty: "a\nb\n" gives
// "a", "b" and "". A text that ends in a break therefore counts one more entry than it has lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

void raise_inner(int value) { ZV_RAISE("inner_op() : bad value " << value); }

// Adds an empty context, to show that the site still gets its full block.
void middle_site() {
  try {
    raise_inner(7);
  }
  ZV_CATCH_ADD_CONTEXT("")
}

void outer_site() {
  try {
    middle_site();
  }
  ZV_CATCH_ADD_CONTEXT("while loading " << "in.txt")
}

void wrapping_site() {
  try {
    // at() on an empty vector throws std::out_of_range, a standard exception that carries no level
    // of its own.
    std::vector<int>().at(3);
  }
  ZV_CATCH_ADD_CONTEXT("lookup")
}

}  // namespace

TEST(ExceptionL, LevelZeroTextHasPathLineSignatureAndDetails) {
  try {
    raise_inner(7);
    FAIL() << "no exception";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 0);
    const std::string text = e.what();
    ASSERT_EQ(text.back(), '\n');
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u);  // three lines and the empty rest after the last break
    EXPECT_TRUE(lines[0].rfind("zv_core/tests/exception_l_test(", 0) == 0) << lines[0];
    EXPECT_EQ(lines[0].back(), ')');
    EXPECT_NE(lines[1].find("raise_inner(int)"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Details: inner_op() : bad value 7");
    EXPECT_EQ(lines[3], "");
  }
}

// The error has level 0 in raise_inner, 1 after middle_site and 2 after outer_site. The outermost
// site is printed first and is indented by as many tabs as its level.
TEST(ExceptionL, NestingIndentsOuterSitesDeeper) {
  try {
    outer_site();
    FAIL() << "no exception";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 2);
    auto lines = lines_of(e.what());
    // Nine header lines, then one empty line per site and the empty rest.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_TRUE(lines[0].rfind("\t\tzv_core/tests/exception_l_test(", 0) == 0) << lines[0];
    EXPECT_NE(lines[1].find("outer_site()"), std::string::npos);
    EXPECT_EQ(lines[1].substr(0, 2), "\t\t");
    EXPECT_EQ(lines[2], "\t\tDetails: while loading in.txt");
    EXPECT_TRUE(lines[3].rfind("\tzv_core/tests/exception_l_test(", 0) == 0) << lines[3];
    EXPECT_EQ(lines[5], "\tDetails: ");  // empty context keeps "Details: " alone
    EXPECT_TRUE(lines[6].rfind("zv_core/tests/exception_l_test(", 0) == 0) << lines[6];
    EXPECT_EQ(lines[8], "Details: inner_op() : bad value 7");
    EXPECT_EQ(lines[9], "");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "");
  }
}

TEST(ExceptionL, StandardExceptionsAreWrappedAtLevelZeroWithoutTabs) {
  try {
    wrapping_site();
    FAIL() << "no exception";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 0);
    auto lines = lines_of(e.what());
    // Only a minimum is required, because the wording of the caught text comes from the standard
    // library.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_NE(lines[0][0], '\t');
    EXPECT_EQ(lines[2], "Details: lookup");
    EXPECT_NE(lines[3].find("vector"), std::string::npos);  // the caught text
  }
}

TEST(ExceptionL, OtherTypesPassContextSitesUnchanged) {
  // Not derived from std::exception, so the context site has nothing to extend and must let the
  // original type through.
  struct foreign_error {};
  auto site = [] {
    try {
      throw foreign_error{};
    }
    ZV_CATCH_ADD_CONTEXT("never")
  };
  EXPECT_THROW(site(), foreign_error);
}

TEST(ExceptionL, SourcePathOfHeaderBuiltIntoAnotherLibrary) {
  using zv::error_detail::source_path;
  // The root and the extension are dropped. A file outside the named library's own directory is
  // written relative to that library, hence the "..".
  EXPECT_EQ(source_path("zv_learners", "/src", "/src/zv_core/matrix.h"), "zv_learners/../zv_core/matrix");
  EXPECT_EQ(source_path("zv_core", "/src", "/src/zv_core/configuration.cpp"), "zv_core/configuration");
  EXPECT_EQ(source_path("zv_input", "/src", "/src/zv_input/loading_functions.cpp"),
            "zv_input/loading_functions");
  // __FILE__ made relative to the build's root by a caching compiler launcher.
  EXPECT_EQ(source_path("zv_core", "/src", "../zv_core/configuration.cpp", "/src/build"), "zv_core/configuration");
  // Two steps up from /src/build/x lead to /src, so the file is /src/zv_core/matrix.h and the
  // result equals that of the first case.
  EXPECT_EQ(source_path("zv_learners", "/src", "../../zv_core/matrix.h", "/src/build/x"),
            "zv_learners/../zv_core/matrix");
}
