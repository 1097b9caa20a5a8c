/*
 * Runs the folder and file helpers inside a real temporary folder and checks what they leave on
 * disk as well as what they return. Tests build their entries with makedir or write_bytes, call
 * the helper under test, then look at the outcome through isdir, isfile, read_bytes or stat.
 * Failure shows in two ways: makedir, makepath and del answer false, while copy_file, and
 * makebasepath given no separator, throw exception_l.
 */
#include "zv_input/mkdir.h"

#include "zv_core/exception_l.h"
#include "zv_core/tests/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

using zv_test::read_bytes;
using zv_test::write_bytes;

class FileSystem : public zv_test::TempFolder {};

TEST_F(FileSystem, MakepathCreatesEveryComponent) {
  ASSERT_TRUE(zv::makedir(path("a")));
  EXPECT_TRUE(zv::makepath(path("a/b/c")));
  EXPECT_TRUE(zv::isdir(path("a/b")));
  EXPECT_TRUE(zv::isdir(path("a/b/c")));

  // The last component is a directory too; a trailing separator changes nothing.
  EXPECT_TRUE(zv::makepath(path("out/run1/file.txt")));
  EXPECT_TRUE(zv::isdir(path("out/run1/file.txt")));
  EXPECT_TRUE(zv::makepath(path("trail/x/")));
  EXPECT_TRUE(zv::isdir(path("trail/x")));

  // An existing directory: true, and makedir on it false.
  EXPECT_TRUE(zv::makepath(path("a/b")));
  EXPECT_FALSE(zv::makedir(path("a/b")));

  // The temporary folder's own path is absolute: "/tmp" is found, not made.
  ASSERT_EQ(dir_[0], '/');
  EXPECT_TRUE(zv::makepath(path("abs")));
}

// The path goes through made/.. on purpose: the ".." resolves only once made exists, so that
// folder has to be created before plain is reached. Nothing can be made below a plain file, hence
// false.
TEST_F(FileSystem, MakepathStopsBelowAPlainFile) {
  write_bytes(path("plain"), "x");
  EXPECT_FALSE(zv::makepath(path("made/../plain/x")));
  EXPECT_TRUE(zv::isdir(path("made"))) << "directories made before the failure stay";
  EXPECT_FALSE(zv::isdir(path("plain")));
  EXPECT_FALSE(zv::makepath(path("plain")));
}

TEST_F(FileSystem, MakedirUsesMode0744) {
  // The umask belongs to the whole process and clears bits from a requested mode. Under 022 a
  // request for 0766 would also end as 0744, so it is 0 here, and it is put back before an
  // assertion can leave the test.
  const mode_t old_mask = umask(0);
  const bool made = zv::makedir(path("m"));
  umask(old_mask);
  ASSERT_TRUE(made);
  struct stat info;
  ASSERT_EQ(stat(path("m").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0744u);
}

TEST_F(FileSystem, MakebasepathMakesTheFolderOfAFile) {
  EXPECT_TRUE(zv::makebasepath(path("r/s/results.txt")));
  EXPECT_TRUE(zv::isdir(path("r/s")));
  EXPECT_FALSE(zv::isdir(path("r/s/results.txt")));
  try {
    zv::makebasepath("results.txt");
    FAIL() << "no separator must throw";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 0);
    EXPECT_NE(std::string(e.what()).find(
                  "Details: makebaspath() : Couldn't find any slashes in path \"results.txt\"\n"),
              std::string::npos)
        << e.what();
  }
}

TEST_F(FileSystem, CopyFileCopiesBytesExactly) {
  // The length 4 is needed because the last content starts with a null byte, where a plain C
  // string would end.
  const std::string contents[] = {"", " \t\n\r\n line \t end", std::string("\0\xff\x01\n", 4)};
  for (const std::string& content : contents) {
    write_bytes(path("src"), content);
    write_bytes(path("dst"), "an older and longer content");
    EXPECT_TRUE(zv::copy_file(path("src"), path("dst")));
    EXPECT_EQ(read_bytes(path("dst")), content);
  }
}

TEST_F(FileSystem, CopyFileThrowsWhenItCannotOpenOrWrite) {
  try {
    zv::copy_file(path("missing"), path("target"));
    FAIL() << "a missing source must throw";
  } catch (const zv::exception_l& e) {
    EXPECT_EQ(e.level, 1);
    EXPECT_NE(std::string(e.what()).find("open_file(ifstream) : failed to open file stream at "
                                         "location \"" + path("missing") + "\""),
              std::string::npos)
        << e.what();
  }
  EXPECT_FALSE(zv::isfile(path("target"))) << "no target when the source is missing";

  write_bytes(path("src"), "data");
  EXPECT_THROW(zv::copy_file(path("src"), path("no/dir/target")), zv::exception_l);

  // Refusals that must leave every file as it was.
  ASSERT_TRUE(zv::makedir(path("folder")));
  // The link has another name but leads to the same file, so comparing the two paths as text would
  // miss it.
  ASSERT_EQ(symlink(path("src").c_str(), path("link").c_str()), 0);
  struct Refusal {
    std::string source, target, message;
  } refusals[] = {
      {path("folder"), path("target"),
       "copy_file() : source is a directory \"" + path("folder") + "\""},
      {path("src"), path("src"),
       "copy_file() : source and target are the same file \"" + path("src") + "\""},
      {path("src"), path("folder\\..\\src"), "same file"},
      {path("link"), path("src"), "same file"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.source + " -> " + r.target);
    try {
      zv::copy_file(r.source, r.target);
      ADD_FAILURE() << "no error";
    } catch (const zv::exception_l& e) {
      EXPECT_EQ(e.level, 1);
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
    // Opening src as the target would empty it before a byte is read, so the refusal has to come
    // first.
    EXPECT_EQ(read_bytes(path("src")), "data");
    EXPECT_FALSE(zv::isfile(path("target")));
  }
  // /dev/full opens for writing but refuses the data, which with a buffered stream may show only
  // at the flush or close.
  if (zv::isfile("/dev/full")) {
    EXPECT_THROW(zv::copy_file(path("src"), "/dev/full"), zv::exception_l)
        << "a failed write is not a success";
  }
}

// isfile is true for the directory as well: it tells that an entry exists, and isdir tells the
// kinds apart. del takes a file or an empty directory and answers false when nothing is there.
TEST_F(FileSystem, TestsAndRemovesEntries) {
  write_bytes(path("f"), "x");
  ASSERT_TRUE(zv::makedir(path("d")));
  struct Case {
    std::string name;
    bool file, dir;
  } cases[] = {{"f", true, false}, {"d", true, true}, {"missing", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(zv::isfile(path(c.name)), c.file) << c.name;
    EXPECT_EQ(zv::isdir(path(c.name)), c.dir) << c.name;
  }
  EXPECT_TRUE(zv::del(path("f")));
  EXPECT_FALSE(zv::isfile(path("f")));
  EXPECT_FALSE(zv::del(path("f")));
  EXPECT_TRUE(zv::del(path("d")));
  EXPECT_FALSE(zv::isdir(path("d")));
}

}  // namespace
