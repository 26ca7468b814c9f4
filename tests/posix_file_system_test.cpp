// Parameter files on disk: the atomic replace and line reading.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>

#include "platform/errors.h"
#include "platform/posix/posix_file_system.h"
#include "tests/support/temp_dir.h"

namespace tempbus {
namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const OperationError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PosixFileSystem, ReplaceTakesEffectOnlyOnCommit) {
  TempDir dir;
  PosixFileSystem fs;
  const std::string path = dir / "plant.par";
  write_file(path, "old\r\n");
  {
    auto out = fs.replace(path);
    out->write("new line\r\n");
    EXPECT_EQ(read_file(path), "old\r\n");  // the target stays until commit
    EXPECT_EQ(dir.entries().size(), 2u);    // the old file and the temporary one
  }
  // Dropped without commit: the old file as it was, no temporary left.
  EXPECT_EQ(read_file(path), "old\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plant.par"});

  auto out = fs.replace(path);
  out->write("first\r\n");
  out->write("second\r\n");
  out->commit();
  out.reset();
  EXPECT_EQ(read_file(path), "first\r\nsecond\r\n");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"plant.par"});

  // A file created by a save is readable like any other new file, not only by its owner.
  std::filesystem::remove(path);
  out = fs.replace(path);
  out->commit();
  auto perms = std::filesystem::status(path).permissions();
  EXPECT_NE(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);
}

TEST(PosixFileSystem, ASymbolicLinkStaysAndItsFileIsReplaced) {
  TempDir dir;
  PosixFileSystem fs;
  std::filesystem::create_directory(dir / "usb");
  write_file(dir / "usb/plant.par", "old\r\n");
  std::filesystem::create_symlink(dir / "usb/plant.par", dir / "plant.par");
  auto out = fs.replace(dir / "plant.par");
  out->write("new\r\n");
  out->commit();
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "plant.par"));
  EXPECT_EQ(read_file(dir / "usb/plant.par"), "new\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"plant.par", "usb"}));
}

// In a directory like /tmp a link of another user must not choose the file a
// save replaces, not even for root; the user's own link, or one of the
// directory's owner, is followed.
TEST(PosixFileSystem, ALinkPlantedByAnotherUserInASharedDirectoryIsRefused) {
  TempDir dir;
  PosixFileSystem fs;
  const std::string shared = dir / "shared";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  write_file(dir / "precious", "keep\r\n");
  std::filesystem::create_symlink(dir / "precious", shared + "/plant.par");

  // The user's own link is followed.
  {
    auto out = fs.replace(shared + "/plant.par");
    out->write("mine\r\n");
    out->commit();
  }
  EXPECT_EQ(read_file(dir / "precious"), "mine\r\n");

  constexpr uid_t kOther = 12345;
  if (::lchown((shared + "/plant.par").c_str(), kOther, kOther) != 0) GTEST_SKIP() << "only root can plant a link";
  EXPECT_EQ(error_of([&] { fs.replace(shared + "/plant.par"); }),
            shared + "/plant.par: not followed: " + shared +
                "/plant.par is a link of another user in a shared directory");
  EXPECT_EQ(read_file(dir / "precious"), "mine\r\n");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"precious", "shared"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);  // no temporary left

  // A link of the directory's owner is followed.
  ASSERT_EQ(::chown(shared.c_str(), kOther, kOther), 0);
  auto out = fs.replace(shared + "/plant.par");
  out->write("theirs\r\n");
  out->commit();
  EXPECT_EQ(read_file(dir / "precious"), "theirs\r\n");
}

// A log's rows: a file torn by an earlier run gets a line end before the
// next row, and a row the disk cannot take whole is taken back.
TEST(PosixFileSystem, AnAppendedRowIsWholeOrTakenBack) {
  TempDir dir;
  PosixFileSystem fs;
  const std::string path = dir / "values.csv";
  EXPECT_TRUE(fs.append(path)->was_empty());
  write_file(path, "header\n2026-12-2");
  {
    auto log = fs.append(path);
    EXPECT_FALSE(log->was_empty());
    log->append("row 1\n");
    log->close();
  }
  EXPECT_EQ(read_file(path), "header\n2026-12-2\nrow 1\n");

  // The file may grow by 4 more bytes only: a row of 6 is torn by the disk.
  const auto size = static_cast<rlim_t>(read_file(path).size());
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = size + 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto log = fs.append(path);
  const std::string error = error_of([&] { log->append("row 2\n"); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error, path + ": file too large");
  EXPECT_EQ(read_file(path), "header\n2026-12-2\nrow 1\n");
}

TEST(PosixFileSystem, FailuresNameThePathAndTheReason) {
  TempDir dir;
  PosixFileSystem fs;
  const std::string missing = dir / "no/such/dir/x.par";
  EXPECT_EQ(error_of([&] { fs.replace(missing); }), missing + ": no such file or directory");
  EXPECT_EQ(error_of([&] { fs.open(dir / "x.par"); }), dir / "x.par" + ": no such file or directory");
  std::filesystem::create_directory(dir / "d.par");
  EXPECT_EQ(error_of([&] {
              auto out = fs.replace(dir / "d.par");
              out->commit();
            }),
            dir / "d.par" + ": is a directory");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"d.par"});  // no temporary left behind
  EXPECT_EQ(error_of([&] { fs.open(dir / "d.par")->read_line(); }), dir / "d.par" + ": is a directory");
}

TEST(PosixFileSystem, ReadsLinesEndingInCrLfOrLf) {
  TempDir dir;
  PosixFileSystem fs;
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},  // a last line without line end still counts
      {"\r\n\n\"x\"\r\n", {"", "", "\"x\""}},
      {"a\rb\r\n", {"a\rb"}},
      {std::string(5000, 'x') + "\n\xE1\x94", {std::string(5000, 'x'), "\xE1\x94"}},
  };
  for (const auto& c : cases) {
    write_file(dir / "f.par", c.bytes);
    auto in = fs.open(dir / "f.par");
    std::vector<std::string> lines;
    while (auto line = in->read_line()) lines.push_back(*line);
    EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 20);
    EXPECT_FALSE(in->read_line());
  }
}

}  // namespace
}  // namespace tempbus
